/*
 * Tests three layers of memory management from the bottom up: a page allocator that reserves
 * regions and hands out numbered pages, a fixed-size object allocator that cuts those pages into
 * slots, and a front allocator that picks pages or the heap by object size. Most cases build their
 * own PagedAllocator from explicit settings, with a tiny region size or a reservation limit to
 * reach region changes and failures quickly. The object allocators borrow that page allocator, so
 * its count of pages in use shows whether they gave their pages back. Many expectations depend on
 * the lowest free page being handed out first, so the order of calls within a test matters.
 */
#include "geometry/Allocator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "platform/tests/support/TempFolder.h"

namespace Vorpex {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The sizes are raw requests that the allocator may round or refuse. A reserveLimit of 0 leaves
// reservations uncapped; another value makes larger reservations fail, which lets a test provoke
// fallbacks without exhausting the address space.
PagedAllocatorSettings Settings(uint32_t precommit, uint32_t page, uint32_t region, uint64_t reserveLimit = 0) {
  PagedAllocatorSettings s;
  s.precommitSize = precommit;
  s.pageSize = page;
  s.regionSize = region;
  s.reserveLimit = reserveLimit;
  return s;
}

// True when every system page of [address, address + length) is resident.
bool Resident(const void* address, uint64_t length) {
  // mincore needs an address aligned to the system page and fills one byte per system page, with
  // bit 0 set for a resident page. An untouched page is normally not resident even when it may be
  // written, so a test has to write to its pages before it expects true here. A range that is not
  // mapped makes mincore fail, which counts as not resident.
  const auto systemPage = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> flags(length / systemPage);
  if (mincore(const_cast<void*>(address), length, flags.data()) != 0) return false;
  return std::all_of(flags.begin(), flags.end(), [](unsigned char f) { return (f & 1) != 0; });
}

TEST(PagedAllocator, SettingsAreRoundedAndBadPageSizesRefused) {
  struct Row {
    const char* name;
    PagedAllocatorSettings in;
    // Expected results after rounding. totalPages times pageSize is 16 GiB in each row, for
    // example 2097152 * 8192 or 32768 * 512 KiB, so larger pages mean fewer page numbers and a
    // shorter bitmap.
    uint64_t pageSize, pageShift, regionSize, precommitPages, totalPages, slots;
  };
  // Page sizes round up to a multiple of 8192 and must then be a power of two: 10000 becomes 16384
  // and is kept, 40000 becomes 40960 and falls back to 8192. A page may not exceed an eighth of a
  // region either, as 1 MiB does in a 4 MiB region. The precommit rounds up to whole groups of
  // eight pages, so 1 byte gives 8 pages and 10 MiB gives 1280.
  const Row rows[] = {
      {"defaults", PagedAllocatorSettings{}, 8192, 13, 128 * kMiB, 1280, 2097152, 512},
      {"page 10000", Settings(0xA00000, 10000, 0x8000000), 16384, 14, 128 * kMiB, 640, 1048576, 1024},
      {"page 0", Settings(0xA00000, 0, 0x8000000), 8192, 13, 128 * kMiB, 1280, 2097152, 512},
      {"page 24576 is no power of two", Settings(0xA00000, 24576, 0x8000000), 8192, 13, 128 * kMiB, 1280, 2097152,
       512},
      {"page 40000 rounds to 40960", Settings(0xA00000, 40000, 0x8000000), 8192, 13, 128 * kMiB, 1280, 2097152, 512},
      {"page above an eighth of a region", Settings(0, 1 << 20, 1), 8192, 13, 4 * kMiB, 0, 2097152, 512},
      {"page 0xFFFFFFFF", Settings(0, 0xFFFFFFFFu, 0xFFFFFFFFu), 8192, 13, 4096 * kMiB, 0, 2097152, 512},
      {"page 512 KiB widens the region to whole groups", Settings(0, 512 * 1024, 5 * kMiB), 512 * 1024, 19,
       8 * kMiB, 0, 32768, 4096},
      {"region 1", Settings(0, 8192, 1), 8192, 13, 4 * kMiB, 0, 2097152, 512},
      {"region 5 MiB + 1", Settings(0, 8192, 5 * kMiB + 1), 8192, 13, 6 * kMiB, 0, 2097152, 512},
      {"precommit 1 byte", Settings(1, 8192, 0x8000000), 8192, 13, 128 * kMiB, 8, 2097152, 512},
      {"precommit 64 KiB on 128 KiB pages", Settings(65536, 131072, 0x8000000), 131072, 17, 128 * kMiB, 8, 131072,
       8192},
      {"precommit 0xFFFFFFFF", Settings(0xFFFFFFFFu, 8192, 0x8000000), 8192, 13, 128 * kMiB, 524288, 2097152, 512},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PagedAllocator pages(row.in);
    EXPECT_EQ(pages.PageSize(), row.pageSize);
    EXPECT_EQ(pages.PageShift(), row.pageShift);
    EXPECT_EQ(pages.RegionSize(), row.regionSize);
    EXPECT_EQ(pages.PrecommittedPages(), row.precommitPages);
    EXPECT_EQ(pages.PrecommitSize(), row.precommitPages * row.pageSize);
    EXPECT_EQ(pages.TotalPages(), row.totalPages);
    EXPECT_EQ(pages.BitmapLength(), row.totalPages / 8);
    EXPECT_EQ(pages.RegionSlotCount(), row.slots);
    EXPECT_EQ(pages.RegionAt(0).base, nullptr);  // nothing reserved before the first page
  }
}

TEST(PagedAllocator, RegistryValuesOverrideDefaultsUserOverMachine) {
  struct Row {
    const char* name;
    const char* machine;  // [General] lines of the machine hive's file, null: no file
    const char* user;
    uint64_t pageSize, regionSize, precommitSize;
  };
  // The two files merge key by key: in "user wins" the region size still comes from the machine
  // file. A user value that is no valid number gives way to the machine's value, and to the
  // default where the machine has none, as PoolExpandSize=-5 does with 128 MiB. Numbers that are
  // read still go through the usual rounding, so PoolExpandSize=1 ends as 4 MiB.
  const Row rows[] = {
      {"no files", nullptr, nullptr, 8192, 128 * kMiB, 10 * kMiB},
      {"machine only", "MemoryPageSize=16384\nPoolExpandSize=1\nMemoryPrecommitSize=0\n", nullptr, 16384, 4 * kMiB,
       0},
      {"user wins", "MemoryPageSize=16384\nPoolExpandSize=1\n", "MemoryPageSize=32768\n", 32768, 4 * kMiB,
       10 * kMiB},
      {"user value of the wrong type is ignored", "MemoryPageSize=16384\n", "MemoryPageSize=big\nPoolExpandSize=-5\n",
       16384, 128 * kMiB, 10 * kMiB},
      {"typed value is ignored", nullptr, "MemoryPageSize=@Variant(\\0\\0\\0\\x3\\0\\0@\\0)\n", 8192, 128 * kMiB,
       10 * kMiB},
      {"page size not a power of two falls back", nullptr, "MemoryPageSize=24576\n", 8192, 128 * kMiB, 10 * kMiB},
      {"values in another group are not ours", nullptr, "[Other]\nMemoryPageSize=16384\n", 8192, 128 * kMiB,
       10 * kMiB},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new registry for each row keeps files of one row from leaking into the next.
    Platform::testing::TempRegistry registry;
    // Text starting with '[' brings its own group header; other text is put under [General].
    auto write = [](const std::filesystem::path& root, const char* text) {
      if (!text) return;
      std::filesystem::create_directories(root / "Veltrane");
      std::ofstream(root / "Veltrane" / "MemoryManagement.conf") << (text[0] == '[' ? "" : "[General]\n") << text;
    };
    write(registry.MachineRoot(), row.machine);
    write(registry.UserRoot(), row.user);
    const PagedAllocator pages(PagedAllocatorSettings::FromRegistry());
    EXPECT_EQ(pages.PageSize(), row.pageSize);
    EXPECT_EQ(pages.RegionSize(), row.regionSize);
    EXPECT_EQ(pages.PrecommitSize(), row.precommitSize);
  }
}

TEST(PagedAllocator, ProcessInstanceReadsTheRegistryOnce) {
  Platform::testing::TempRegistry registry;
  std::filesystem::create_directories(registry.UserRoot() / "Veltrane");
  // The file has to exist before the first call of Instance() in this process, because the
  // instance keeps the settings it was built with. The other tests here pass their own
  // PagedAllocator; one that used the process instance earlier would make the page size check
  // below fail.
  std::ofstream(registry.UserRoot() / "Veltrane" / "MemoryManagement.conf") << "[General]\nMemoryPageSize=16384\n";
  PagedAllocator& pages = PagedAllocator::Instance();
  EXPECT_EQ(&pages, &PagedAllocator::Instance());
  EXPECT_EQ(pages.PageSize(), 16384u);
  SizeMappedAllocator allocator;  // over the same instance
  void* object = allocator.AllocateObject(100);
  EXPECT_NE(pages.PageOf(object), nullptr);
  allocator.Free(object);
}

TEST(PagedAllocator, PagesAreAlignedNumberedInOrderAndReused) {
  PagedAllocator pages(Settings(0xA00000, 16384, 0x8000000));
  std::vector<char*> taken;
  for (int i = 0; i < 20; ++i) taken.push_back(static_cast<char*>(pages.AllocatePage()));
  const PagedAllocator::Region first = pages.RegionAt(0);
  ASSERT_NE(first.base, nullptr);
  // 10 MiB of precommit in pages of 16 KiB makes 640 pages.
  EXPECT_EQ(first.length, 640u * 16384);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first.base) % 16384, 0u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(taken[i], static_cast<char*>(first.base) + i * 16384);
    // An address anywhere in a page maps to the page's start, tested here with its last byte.
    EXPECT_EQ(pages.PageOf(taken[i] + 16383), taken[i]);
    std::memset(taken[i], 0x5A, 16384);  // committed
  }
  // The region's end is exclusive: one past its last byte belongs to no page.
  EXPECT_EQ(pages.PageOf(static_cast<char*>(first.base) + first.length), nullptr);
  EXPECT_EQ(pages.PageOf(&taken), nullptr);
  EXPECT_EQ(pages.PagesInUse(), 20u);

  // The bitmap's first clear bit is handed out next.
  pages.FreePage(taken[3]);
  pages.FreePage(taken[11]);
  EXPECT_FALSE(pages.IsPageInUse(3));
  EXPECT_TRUE(pages.IsPageInUse(4));
  EXPECT_EQ(pages.AllocatePage(), taken[3]);
  EXPECT_EQ(pages.AllocatePage(), taken[11]);
  // With both gaps filled again, the next clear bit is that of page 20, right behind the first
  // twenty.
  EXPECT_EQ(pages.AllocatePage(), taken.back() + 16384);
  // Freeing a page twice or an address in no region changes nothing.
  pages.FreePage(taken[5]);
  pages.FreePage(taken[5]);
  pages.FreePage(&taken);
  // 20 pages, two freed, three taken, then page 5 freed once: 20 - 2 + 3 - 1 = 20. Counting the
  // second free of page 5 would give 19.
  EXPECT_EQ(pages.PagesInUse(), 20u);
}

TEST(PagedAllocator, GroupsOfEightPagesAreCommittedAndDecommittedOutsideThePrecommit) {
  // 64 KiB precommitted = 8 pages of 8 KiB; later pages come from 4 MiB regions.
  PagedAllocator pages(Settings(65536, 8192, 1));
  std::vector<char*> taken;
  for (int i = 0; i < 24; ++i) {
    taken.push_back(static_cast<char*>(pages.AllocatePage()));
    // Writing the whole page makes it resident, which the residency checks below need, and leaves
    // a value that can later be told from fresh zeros.
    std::memset(taken.back(), 1, 8192);
  }
  EXPECT_EQ(pages.RegionAt(0).length, 65536u);
  EXPECT_EQ(pages.RegionAt(1).length, 4 * kMiB);
  EXPECT_EQ(taken[8], pages.RegionAt(1).base);

  // Group 1 (pages 8..15): decommitted only when its last page is freed.
  for (int i = 8; i < 15; ++i) pages.FreePage(taken[i]);
  // Seven of the eight pages are free, yet the group must stay, as page 15 is still in use and
  // shares its commit state.
  EXPECT_TRUE(Resident(taken[8], 8 * 8192));
  pages.FreePage(taken[15]);
  EXPECT_FALSE(Resident(taken[8], 8192));
  // The precommitted group stays committed.
  for (int i = 0; i < 8; ++i) pages.FreePage(taken[i]);
  EXPECT_TRUE(Resident(taken[0], 8 * 8192));
  // A decommitted group is committed again and reads as zeros.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pages.AllocatePage(), taken[i]);
  // The byte held 1 before the group was decommitted, so 0 shows that the old memory was really
  // given up.
  EXPECT_EQ(taken[8][100], 0);
  taken[15][8191] = 7;
}

TEST(PagedAllocator, WithoutPrecommitTheFirstPageComesFromARegion) {
  // Without a precommit, slot 0 holds an ordinary region, whose groups are decommitted when they
  // empty, unlike a precommitted slot 0.
  PagedAllocator pages(Settings(0, 8192, 1));
  char* page = static_cast<char*>(pages.AllocatePage());
  EXPECT_EQ(pages.RegionAt(0).base, page);
  EXPECT_EQ(pages.RegionAt(0).length, 4 * kMiB);
  page[0] = 1;  // its group was committed
  pages.FreePage(page);
  EXPECT_FALSE(Resident(page, 8192));
}

TEST(PagedAllocator, ShorterFallbackRegionsHandOutOnlyTheirOwnPages) {
  // Reservations above 3 MiB fail: the 10 MiB precommit falls back to 2.5 MiB
  // (320 pages) and every 4 MiB region to 2 MiB (256 pages).
  PagedAllocator pages(Settings(0xA00000, 8192, 1, 3 * kMiB));
  std::set<char*> seen;
  // 320 pages use up the shortened precommit and 256 the first fallback region, so the last three
  // must come from a second one. Page numbers beyond a shortened region's end must not be handed
  // out, or PageOf and the write below would fail.
  for (int i = 0; i < 320 + 256 + 3; ++i) {
    auto* page = static_cast<char*>(pages.AllocatePage());
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(pages.PageOf(page), page) << i;
    ASSERT_TRUE(seen.insert(page).second);
    page[8191] = 1;  // committed, inside its region
  }
  // The reported precommit shrinks to what was really reserved, 320 pages instead of the 1280
  // asked for.
  EXPECT_EQ(pages.PrecommittedPages(), 320u);
  EXPECT_EQ(pages.RegionAt(0).length, 320u * 8192);
  EXPECT_EQ(pages.RegionAt(1).length, 2 * kMiB);
  EXPECT_EQ(pages.RegionAt(2).length, 2 * kMiB);
  EXPECT_TRUE(seen.count(static_cast<char*>(pages.RegionAt(2).base)));
}

TEST(PagedAllocator, FailedReservationRaisesBadAllocation) {
  for (uint32_t precommit : {0u, 65536u}) {
    SCOPED_TRACE(precommit);
    // A group is 8 * 8192 = 65536 bytes, so a limit of 4096 leaves no fallback size that could
    // succeed.
    PagedAllocator pages(Settings(precommit, 8192, 1, 4096));  // not even one group can be reserved
    // The second attempt checks that a failed first one left no half-made region behind.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        pages.AllocatePage();
        ADD_FAILURE() << "no exception";
      } catch (const std::bad_alloc& error) {
        EXPECT_STREQ(error.what(), "bad allocation");
      }
    }
    EXPECT_EQ(pages.PagesInUse(), 0u);
    // When nothing at all could be reserved, the precommit size stays as configured, unlike after
    // a successful fallback.
    EXPECT_EQ(pages.PrecommitSize(), precommit);
    EXPECT_EQ(pages.RegionAt(0).base, nullptr);
  }
}

TEST(PagedAllocator, EveryRegionSlotInUseGivesNullAndTheHeapTakesOver) {
  // 512 slots of 4 MiB regions cover 262144 pages, far fewer than the 2097152 page numbers.
  PagedAllocator pages(Settings(0, 8192, 1));
  // Running out of region slots ends the loop with null, whereas a failed reservation throws. The
  // pages are never written, so the 2 GiB of regions cost mostly address space.
  std::vector<void*> taken;
  while (void* page = pages.AllocatePage()) taken.push_back(page);
  EXPECT_EQ(taken.size(), 512u * 512);
  EXPECT_EQ(pages.PagesInUse(), taken.size());
  EXPECT_NE(pages.RegionAt(511).base, nullptr);
  EXPECT_EQ(pages.AllocatePage(), nullptr);

  SizeMappedAllocator allocator(pages);
  // 64 bytes would normally be served from a page; only the lack of pages sends it to the heap.
  void* object = allocator.AllocateObject(64);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(pages.PageOf(object), nullptr);  // from the heap
  allocator.Free(object);

  // The index is 300000 % 262144 = 37856. As the only free page, it has to be the one that comes
  // back.
  pages.FreePage(taken[300000 % taken.size()]);
  EXPECT_EQ(pages.AllocatePage(), taken[300000 % taken.size()]);
}

TEST(PagedAllocator, TrimReleasesUnusedRegionsAndKeepsPageNumbers) {
  PagedAllocator pages(Settings(65536, 8192, 1));  // region 0: 8 pages; then 512 pages per region
  std::vector<void*> taken;
  for (int i = 0; i < 8 + 512 + 10; ++i) taken.push_back(pages.AllocatePage());
  for (int i = 8; i < 8 + 512; ++i) pages.FreePage(taken[i]);  // region 1 empty
  for (int i = 0; i < 8; ++i) pages.FreePage(taken[i]);        // precommitted region empty
  pages.Trim();
  // The precommitted region survives Trim although it is empty, and region 2 survives because ten
  // of its pages are in use.
  EXPECT_NE(pages.RegionAt(0).base, nullptr);
  EXPECT_EQ(pages.RegionAt(1).base, nullptr);
  EXPECT_NE(pages.RegionAt(2).base, nullptr);
  EXPECT_EQ(pages.PageOf(taken[8]), nullptr);

  // The first eight pages refill region 0; the ninth needs a new region, which takes the slot Trim
  // emptied.
  for (int i = 0; i < 9; ++i) taken[i] = pages.AllocatePage();
  EXPECT_EQ(pages.RegionAt(1).base, taken[8]);
  EXPECT_EQ(pages.RegionAt(1).length, 4 * kMiB);
  // Region 2 keeps its page numbers: its pages still free the right bits.
  pages.FreePage(taken[8 + 512 + 4]);
  EXPECT_FALSE(pages.IsPageInUse(8 + 512 + 4));
  EXPECT_TRUE(pages.IsPageInUse(8 + 512 + 3));
  // Nine pages were just taken, and region 2 has nine of its ten left after the free above.
  EXPECT_EQ(pages.PagesInUse(), 9u + 9u);
}

TEST(PagedAllocator, ThreadsShareOneAllocator) {
  PagedAllocator pages(Settings(0, 8192, 1));
  constexpr int kThreads = 4, kRounds = 2000;
  // Sized before the threads start, so the outer vector never moves and each thread appends only
  // to its own list.
  std::vector<std::vector<void*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        void* page = pages.AllocatePage();
        static_cast<char*>(page)[0] = static_cast<char>(t);
        if (i % 3 == 0)
          pages.FreePage(page);
        else
          kept[t].push_back(page);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<void*> distinct;
  for (const auto& list : kept) distinct.insert(list.begin(), list.end());
  // A page handed to two threads at once would collapse in the set and make it smaller than the
  // count in use.
  EXPECT_EQ(distinct.size(), pages.PagesInUse());
  // Rounds divisible by 3 free their page: (2000 + 2) / 3 = 667 of them, leaving 1333 pages per
  // thread and 5332 in all.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads) * (kRounds - (kRounds + 2) / 3));
}

TEST(MemoryAllocator, SlotSizesAndCapacities) {
  struct Row {
    uint64_t objectSize, pageSize, slotSize, capacity;
  };
  // Slots round up to a multiple of 4 and are at least 8 bytes. The capacities fit 96 bytes of
  // each page being kept back: (8192 - 96) / 12 gives 674 and (16384 - 96) / 100 gives 162. An
  // object of 8096 bytes just fits once, while 8097 needs an 8100 byte slot and fits no page.
  const Row rows[] = {{8, 8192, 8, 1012},  {10, 8192, 12, 674}, {1, 8192, 8, 1012},      {4, 8192, 8, 1012},
                      {12, 8192, 12, 674}, {2048, 8192, 2048, 3}, {8096, 8192, 8096, 1}, {8097, 8192, 8100, 0},
                      {100, 16384, 100, 162}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.objectSize);
    EXPECT_EQ(MemoryAllocator::SlotSizeFor(row.objectSize), row.slotSize);
    EXPECT_EQ(MemoryAllocator::CapacityFor(row.objectSize, row.pageSize), row.capacity);
  }
}

TEST(MemoryAllocator, FillsPagesReusesSlotsAndReturnsEmptyPages) {
  struct Row {
    uint64_t size;
    int count;
  };
  // The counts are chosen around page capacities: 1013 objects of 4 bytes need a second page for a
  // single object, and 10 objects of 2048 bytes need four pages of three slots.
  const Row rows[] = {{1, 3000}, {4, 1013}, {8, 2500}, {10, 700}, {24, 1000}, {2048, 10}, {8096, 3}};
  PagedAllocator pages(Settings(0xA00000, 8192, 0x8000000));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    MemoryAllocator allocator(pages);
    // A request for 0 bytes is refused without fixing the object size, so the loop below can still
    // set it.
    EXPECT_EQ(allocator.AllocateObject(0), nullptr);
    std::vector<unsigned char*> objects;
    for (int i = 0; i < row.count; ++i) {
      auto* object = static_cast<unsigned char*>(allocator.AllocateObject(row.size));
      ASSERT_NE(object, nullptr);
      std::memset(object, i & 0xFF, row.size);
      objects.push_back(object);
    }
    // Refused even where the slot would have room, as for 2 bytes in the 8 byte slot of a 1 byte
    // object.
    EXPECT_EQ(allocator.AllocateObject(row.size + 1), nullptr);  // the size is fixed
    const uint64_t capacity = MemoryAllocator::CapacityFor(row.size, 8192);
    // Rounded up division: pages are taken only as objects need them.
    EXPECT_EQ(allocator.PageCount(), (row.count + capacity - 1) / capacity);
    EXPECT_EQ(allocator.LiveObjects(), static_cast<uint64_t>(row.count));
    for (int i = 0; i < row.count; ++i) ASSERT_EQ(objects[i][row.size - 1], i & 0xFF) << i;  // no overlap

    // A slot freed on a full page is the next one handed out.
    allocator.Free(objects[0]);
    void* again = allocator.AllocateObject(row.size);
    EXPECT_EQ(again, objects[0]);
    // Free every second object, then the rest: all pages go back.
    for (int i = 0; i < row.count; i += 2) allocator.Free(objects[i]);
    // The free-slot links written into freed slots leave their neighbours alone.
    for (int i = 1; i < row.count; i += 2)
      ASSERT_TRUE(std::all_of(objects[i], objects[i] + row.size, [&](unsigned char b) { return b == (i & 0xFF); }))
          << i;
    for (int i = 1; i < row.count; i += 2) allocator.Free(objects[i]);
    EXPECT_EQ(allocator.LiveObjects(), 0u);
    EXPECT_EQ(allocator.PageCount(), 0u);
    EXPECT_EQ(pages.PagesInUse(), 0u);
    int notOurs = 0;
    allocator.Free(&notOurs);  // ignored
  }
  MemoryAllocator tooLarge(pages);
  EXPECT_EQ(tooLarge.AllocateObject(8097), nullptr);
  // The refused request did not fix a size either.
  EXPECT_EQ(tooLarge.ObjectSize(), 0u);
}

TEST(SizeMappedAllocator, ServesSmallSizesFromPagesAndTheRestFromTheHeap) {
  PagedAllocator pages(Settings(0xA00000, 8192, 0x8000000));
  {
    SizeMappedAllocator allocator(pages);
    std::vector<std::pair<unsigned char*, uint64_t>> objects;
    // The sizes sit on both sides of the limits: 0 and 2049 go to the heap, 1 and 2048 to pages. A
    // request for 0 bytes still gets a pointer here, unlike from MemoryAllocator.
    for (uint64_t size : {0, 1, 2, 3, 7, 8, 9, 10, 16, 33, 100, 1000, 2047, 2048, 2049, 8192, 100000}) {
      for (int i = 0; i < 40; ++i) {
        auto* object = static_cast<unsigned char*>(allocator.AllocateObject(size));
        ASSERT_NE(object, nullptr);
        const bool paged = size >= 1 && size <= 2048;
        EXPECT_EQ(pages.PageOf(object) != nullptr, paged) << size;
        if (size) std::memset(object, static_cast<int>(size & 0xFF), size);
        objects.emplace_back(object, size);
      }
      // Only sizes served from pages have an allocator of their own.
      EXPECT_EQ(allocator.AllocatorFor(size) != nullptr, size >= 1 && size <= 2048) << size;
    }
    // Through the variadic front doors as well.
    void* viaAllocate = allocator.Allocate(24, __FILE__, __LINE__);
    EXPECT_NE(pages.PageOf(viaAllocate), nullptr);
    allocator.Free(viaAllocate);
    for (auto& [object, size] : objects)
      if (size) {
        // Checked after all allocations, so a later object overlapping an earlier one's last byte
        // would show.
        ASSERT_EQ(object[size - 1], size & 0xFF) << size;
      }
    // Frees run opposite to the allocations and mix heap and page objects; Free gets no size and
    // has to tell them apart by address.
    std::reverse(objects.begin(), objects.end());
    for (auto& [object, size] : objects) allocator.Free(object);
    // The allocator for 8 bytes is still there after its last object is gone, but it holds no
    // page.
    EXPECT_EQ(allocator.AllocatorFor(8)->LiveObjects(), 0u);
    EXPECT_EQ(pages.PagesInUse(), 0u);
  }
}

}  // namespace
}  // namespace Vorpex
