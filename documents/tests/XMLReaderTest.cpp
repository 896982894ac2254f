/*
 * Feeds small documents to the XML readers and compares the callbacks they make with expected
 * traces. MXMLExpat holds back the start of an element until its text is known or a child begins,
 * then reports the attributes and later the end; a callback that returns false has the element's
 * descendants skipped. MXMLExpatEx hands over the name and the attribute list in one call, and
 * MXMLReader passes elements to a stack of handlers. The tests also cover token limits, malformed
 * input, exceptions from callbacks, reuse of a reader after a failed parse, and who deletes the
 * handlers.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "documents/DocumentLimits.h"
#include "documents/SAXErrors.h"
#include "documents/TextConversion.h"
#include "documents/XMLReader.h"
#include "documents/tests/support/DocumentsTestSupport.h"

namespace VyrSAX {
namespace {

using testing::MemoryXMLWriter;
using VyrSDK::FileIO::MSAXError::MParse;
using VyrSDK::FileIO::MSAXError::MStopParsing;

// Records the events of MXMLExpat as a compact trace:
// S(name:text) deferred start with the text at that moment, A(k=v) attribute,
// K(name) skipped element, E(name) end.
class TraceReader : public MXMLExpat {
 public:
  TraceReader(std::set<std::wstring> refuse, size_t idleSkip) : m_Refuse(std::move(refuse)) {
    m_IdleSkipValue = idleSkip;
  }
  void ResetParser() override {
    MXMLExpat::ResetParser();
    // This must follow the base reset, which would otherwise have the last word on the member. The
    // value decides what refusing the root does: in the table below 0 skips its children and 1
    // still delivers them.
    m_SkipDepth = m_IdleSkipValue;  // as the document readers start
  }
  bool OnStartElement(const std::wstring& name) override {
    std::wstring text;
    GetText(text);
    Trace += L" S(" + name + L":" + text + L")";
    // False refuses the element: its descendants arrive through OnSkippedElement, but its own
    // attributes and end are still reported.
    return m_Refuse.count(name) == 0;
  }
  bool OnAttribute(const std::wstring& name, const std::wstring& value) override {
    Trace += L" A(" + name + L"=" + value + L")";
    return true;
  }
  void OnSkippedElement(const std::wstring& name) override { Trace += L" K(" + name + L")"; }
  void OnEndElement(const std::wstring& name) override { Trace += L" E(" + name + L")"; }
  void OnBeforeStartElement() override {
    // Off by default, so the traces in the table stay free of hook marks.
    if (TraceHooks) Trace += L" B";
  }
  void OnAfterEndElement() override {
    if (TraceHooks) Trace += L" F";
  }

  std::wstring Trace;
  bool TraceHooks = false;

 private:
  std::set<std::wstring> m_Refuse;
};

// Expects the parse to succeed, so it serves well-formed input only; tests of failing input build
// their own reader. A fresh reader for each call keeps traces from mixing.
std::wstring TraceOf(const std::string& xml, std::set<std::wstring> refuse = {},
                     size_t idleSkip = 0) {
  TraceReader reader(std::move(refuse), idleSkip);
  std::istringstream in(xml);
  EXPECT_TRUE(reader.Parse(in));
  return reader.Trace;
}

struct TraceRow {
  const char* Label;
  std::string Xml;
  std::set<std::wstring> Refuse;
  size_t IdleSkip;
  std::wstring Trace;
};

class EventTrace : public ::testing::TestWithParam<TraceRow> {};

TEST_P(EventTrace, DeliversLateAndSkipsRefusedSubtrees) {
  const TraceRow& row = GetParam();
  EXPECT_EQ(TraceOf(row.Xml, row.Refuse, row.IdleSkip), row.Trace);
}

// Text counts only for an element without child elements before it: "<r>hi there</r>" gives S(r:hi
// there), while in "<r>x<a>1</a>y<b/>z</r>" the x, y and z are dropped and r starts with empty
// text. Attributes come sorted by name, so z='1' a='2' is traced as a, then z. A refused element
// without children has nothing to skip, so its trace looks like an accepted one. Prefixes stay
// part of the name, and a namespace declaration arrives as an ordinary attribute.
INSTANTIATE_TEST_SUITE_P(
    Table, EventTrace,
    ::testing::Values(
        TraceRow{"root_with_text", "<r>hi there</r>", {}, 0, L" S(r:hi there) E(r)"},
        TraceRow{"text_around_children_is_dropped", "<r>x<a>1</a>y<b/>z</r>", {}, 0,
                 L" S(r:) S(a:1) E(a) S(b:) E(b) E(r)"},
        TraceRow{"attributes_in_name_order", "<r z='1' a='2'><c k='v'/></r>", {}, 0,
                 L" S(r:) A(a=2) A(z=1) S(c:) A(k=v) E(c) E(r)"},
        TraceRow{"refused_element_skips_descendants",
                 "<r><a k='v'><b>1</b><b2><c/></b2></a><d/></r>", {L"a"}, 0,
                 L" S(r:) S(a:) K(b) E(b) K(b2) K(c) E(c) E(b2) E(a) S(d:) E(d) E(r)"},
        TraceRow{"refused_leaf_still_ends", "<r><a>t</a><b/></r>", {L"a"}, 0,
                 L" S(r:) S(a:t) E(a) S(b:) E(b) E(r)"},
        TraceRow{"refused_root_skips_all_when_idle_0", "<r><a/><b/></r>", {L"r"}, 0,
                 L" S(r:) K(a) E(a) K(b) E(b) E(r)"},
        TraceRow{"refused_root_skips_nothing_when_idle_1", "<r><a/></r>", {L"r"}, 1,
                 L" S(r:) S(a:) E(a) E(r)"},
        TraceRow{"refusal_inside_document_reader", "<r><a><b/></a><c/></r>", {L"a"}, 1,
                 L" S(r:) S(a:) K(b) E(b) E(a) S(c:) E(c) E(r)"},
        TraceRow{"entities_cdata_and_non_ascii",
                 "<r a=\"&lt;&amp;\">x &amp; \xC3\xBC<![CDATA[<\xF0\x9F\x98\x80]]></r>", {}, 0,
                 L" S(r:x & \u00FC<\U0001F600) A(a=<&) E(r)"},
        TraceRow{"prefixed_names_arrive_as_written",
                 "<vyr:P xmlns:vyr='urn:veltrane'><vyr:q/></vyr:P>", {}, 0,
                 L" S(vyr:P:) A(xmlns:vyr=urn:veltrane) S(vyr:q:) E(vyr:q) E(vyr:P)"}),
    [](const auto& info) { return std::string(info.param.Label); });

TEST(XMLExpat, HooksSurroundTheRecordingOfEachTag) {
  TraceReader reader({}, 0);
  reader.TraceHooks = true;
  std::istringstream in("<r><a/></r>");
  ASSERT_TRUE(reader.Parse(in));
  // The B mark comes before an element's start and the F mark after its end, so a nested element's
  // pair lies inside its parent's.
  EXPECT_EQ(reader.Trace, L" B S(r:) B S(a:) E(a) F E(r) F");
}

// Records MXMLExpatEx deliveries with their attribute lists.
class ListReader : public MXMLExpatEx {
 public:
  // The list is flat, name then value, so z='1' a='2' arrives as z, 1, a, 2. This is document
  // order, unlike the sorted order of MXMLExpat. The lookup of "a" appended after the bracket
  // shows that GetAttribute works during the call and gives an empty text for a missing name.
  bool OnElement(const std::wstring& name, const std::vector<std::wstring>& attributes) override {
    Trace += L" " + name + L"(";
    for (const std::wstring& a : attributes) Trace += a + L";";
    Trace += L")" + GetAttribute(L"a");
    // Refusing "no" must keep its child "hidden" out of the trace altogether; this reader
    // overrides no callback for skipped elements.
    return name != L"no";
  }
  std::wstring Trace;
};

TEST(XMLExpatEx, DeliversAttributesInDocumentOrderAndDropsSkippedElements) {
  ListReader reader;
  std::istringstream in("<r z='1' a='2'><no a='x'><hidden/></no><yes/></r>");
  ASSERT_TRUE(reader.Parse(in));
  EXPECT_EQ(reader.Trace, L" r(z;1;a;2;)2 no(a;x;)x yes()");
}

// Writes the same small document in both encodings and parses each.
TEST(XMLExpat, Utf16AndUtf8DocumentsGiveTheSameEvents) {
  // The first trace is compared with a literal and the second with the first, so an error common
  // to both encodings cannot pass unnoticed. Element names, attribute values and text each contain
  // a character outside ASCII.
  std::wstring traces[2];
  const int32_t encodings[2] = {MXMLWriterBase::kUtf16, MXMLWriterBase::kUtf8};
  for (int i = 0; i < 2; ++i) {
    MemoryXMLWriter writer(encodings[i]);
    writer.StartDocument();
    writer.StartElement(L"R\u00E9");
    writer.WriteAttribute(L"b", L"\U0001F600&");
    writer.WriteAttribute(L"a", L"x");
    writer.WriteElement(L"t", L"\u20AC <1>");
    writer.StartElement(L"e");
    writer.EndElement(L"e");
    writer.EndElement(L"R\u00E9");
    ASSERT_TRUE(writer.Flush());
    traces[i] = TraceOf(writer.Bytes);
  }
  EXPECT_EQ(traces[0], L" S(R\u00E9:) A(a=x) A(b=\U0001F600&) S(t:\u20AC <1>) E(t) S(e:) E(e) "
                       L"E(R\u00E9)");
  EXPECT_EQ(traces[0], traces[1]);
}

TEST(XMLExpat, TextLongerThanAChunkArrivesWhole) {
  std::string body;
  std::wstring expected;
  // 3000 rounds of 6 bytes make 18000 bytes. Expat may hand over one run of text in several
  // pieces, so the reader has to join them, and a character split between two blocks must come out
  // whole.
  for (int i = 0; i < 3000; ++i) {
    body += "\xC3\xBC\xF0\x9F\x98\x80";  // 6 bytes: chunk borders fall inside characters
    expected += L"\u00FC\U0001F600";
  }
  EXPECT_EQ(TraceOf("<r><a>" + body + "</a></r>"), L" S(r:) S(a:" + expected + L") E(a) E(r)");
}

// A token of exactly the limit's bytes reads, one byte more is refused,
// whatever blocks the parser is fed in: limits below, at and above the
// first block's 4096 bytes, tokens at the start and far into the text.
TEST(XMLExpat, ATokenIsRefusedExactlyWhenItPassesTheLimit) {
  for (const uint64_t limit : {uint64_t{100}, uint64_t{4095}, uint64_t{4096}, uint64_t{4097}, uint64_t{10000}}) {
    // 5000 bytes of text in front push the tag past the first block, so the limit is also tested
    // on a token that starts in a later one.
    for (const size_t before : {size_t{0}, size_t{5000}}) {
      for (const uint64_t length : {limit, limit + 1}) {
        SCOPED_TRACE(std::to_string(limit) + " limit, token of " + std::to_string(length) + " after " +
                     std::to_string(before));
        DocumentLimits limits;
        limits.MaxToken = limit;
        const ScopedDocumentLimits scoped(limits);
        // <r>, text, then the tag <t a="..."> of `length` bytes.
        const std::string tag = "<t a=\"" + std::string(length - 8, 'v') + "\">";
        ASSERT_EQ(tag.size(), length);
        TraceReader reader({}, 0);
        // With a limit of 100 and 5000 letters in front, the parse must still succeed when the tag
        // fits: a long run of text is not refused as one token.
        std::istringstream in("<r>" + std::string(before, 'x') + tag + "</t></r>");
        if (length <= limit) {
          EXPECT_NO_THROW(reader.Parse(in));
        } else {
          EXPECT_THROW(reader.Parse(in), VyrSDK::FileIO::MSAXError::MDocumentLimit);
        }
      }
    }
  }
}

TEST(XMLExpat, MalformedInputRaisesParseError) {
  // The list covers empty and blank input, unclosed and crossed tags, a second root, a repeated
  // attribute and an unknown entity. The last entry is passed as a C string and ends at its NUL,
  // so the parser gets a byte order mark and half of a UTF-16 unit.
  for (const char* xml : {"", "   ", "<r>", "<r><a></r>", "not xml", "<r/><r/>", "<r a='1' a='2'/>",
                          "<r>&undefined;</r>", "\xFF\xFE<\0"}) {
    SCOPED_TRACE(xml);
    TraceReader reader({}, 0);
    std::istringstream in(xml);
    try {
      reader.Parse(in);
      // Records the failure without leaving the test, so the remaining inputs are still tried.
      ADD_FAILURE() << "no error raised";
    } catch (const MParse& e) {
      EXPECT_EQ(e.Code, 528);
      EXPECT_EQ(e.Message, L"Internal Parsing Error");
    }
  }
}

// Queries the reader's state while the element `at` is being delivered.
class QueryReader : public MXMLExpat {
 public:
  bool OnStartElement(const std::wstring& name) override {
    if (name == L"b") {
      // Index 0 is the element being delivered, 1 its parent, and so on up to the root. An index
      // past the root or below zero gives an empty text, which the trailing commas in the expected
      // string stand for.
      Ancestors = GetAncestor(0) + L"," + GetAncestor(1) + L"," + GetAncestor(2) + L"," +
                  GetAncestor(3) + L"," + GetAncestor(-1);
      AttributeK = GetAttribute(L"k");
      Missing = GetAttribute(L"missing");
    }
    if (name == L"n") HasInt = GetTextInt(Int);
    if (name == L"u") HasUInt = GetTextUInt(UInt);
    // The element name is left empty here; the parser has to fill it in while the exception passes
    // through.
    if (name == L"stop") throw MStopParsing{L"stopped", 7, L""};
    return true;
  }
  // The start values differ from what a failed lookup or read would store, so a test can tell "set
  // to empty" from "never set".
  std::wstring Ancestors, AttributeK, Missing = L"unset";
  bool HasInt = false, HasUInt = false;
  int32_t Int = -99;
  uint32_t UInt = 99;
};

TEST(XMLExpat, AncestorsAndAttributesDuringDelivery) {
  QueryReader reader;
  // The child c makes b's held-back start due only when c is met. The ancestors must still begin
  // with b, not with c.
  std::istringstream in("<r><a><b k='v'><c/></b></a></r>");
  ASSERT_TRUE(reader.Parse(in));
  EXPECT_EQ(reader.Ancestors, L"b,a,r,,");
  EXPECT_EQ(reader.AttributeK, L"v");
  EXPECT_EQ(reader.Missing, L"");
}

struct NumberRow {
  const char* Text;
  bool IntOk;
  int32_t Int;  // -99: untouched
  bool UIntOk;
  uint32_t UInt;  // 99: untouched
};

TEST(XMLExpat, TextNumbersReportWhetherANumberWasRead) {
  // A number is read from the front after blanks and ends at the first character that does not
  // fit, so "12abc" gives 12 and "0x10" gives 0. Out of range counts as no number: 4294967295
  // fails for int32_t but fits uint32_t, and 4294967296 fails for both. A negative text is refused
  // for the unsigned read instead of wrapping round. On failure the variable keeps its old value.
  const NumberRow rows[] = {
      {"42", true, 42, true, 42},
      {"  -7 ", true, -7, false, 99},
      {"12abc", true, 12, true, 12},
      {"+5", true, 5, true, 5},
      {"", false, -99, false, 99},
      {"abc", false, -99, false, 99},
      {" ", false, -99, false, 99},
      {"4294967295", false, -99, true, 4294967295u},
      {"4294967296", false, -99, false, 99},
      {"-2147483648", true, INT32_MIN, false, 99},
      {"0x10", true, 0, true, 0},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.Text);
    // A new reader for each row brings back the start values -99 and 99, on which the untouched
    // cases depend.
    QueryReader reader;
    const std::string text = row.Text;
    std::istringstream in("<r><n>" + text + "</n><u>" + text + "</u></r>");
    ASSERT_TRUE(reader.Parse(in));
    EXPECT_EQ(reader.HasInt, row.IntOk);
    EXPECT_EQ(reader.Int, row.Int);
    EXPECT_EQ(reader.HasUInt, row.UIntOk);
    EXPECT_EQ(reader.UInt, row.UInt);
  }
}

TEST(XMLExpat, StopParsingNamesTheInnermostOpenElement) {
  QueryReader reader;
  // The start of "stop" is held back until its child x is met, so the name must come from the
  // element being delivered and not from the newest tag.
  std::istringstream in("<r><a><stop><x/></stop></a></r>");
  try {
    reader.Parse(in);
    FAIL() << "MStopParsing expected";
  } catch (const MStopParsing& stop) {
    EXPECT_EQ(stop.ElementName, L"stop");
    EXPECT_EQ(stop.Code, 7);
    EXPECT_EQ(stop.Message, L"stopped");
  }
}

TEST(XMLExpat, NewParseStartsFromACleanState) {
  // A parse that ends half-way leaves an open element, a pending element with
  // attributes and some text behind; none of it may leak into the next parse.
  TraceReader reader({}, 0);
  std::istringstream broken("<r><a k='v'>text");
  EXPECT_THROW(reader.Parse(broken), MParse);
  // The failed parse leaves its element stack in place. The clearing happens when the next parse
  // begins, so the state can still be queried after an error.
  EXPECT_EQ(reader.GetAncestor(0), L"a");

  // Trace belongs to the test class and ResetParser does not clear it, so the events of the broken
  // document have to be removed by hand.
  reader.Trace.clear();
  std::istringstream good("<s>t</s>");
  ASSERT_TRUE(reader.Parse(good));
  EXPECT_EQ(reader.Trace, L" S(s:t) E(s)");
  EXPECT_EQ(reader.GetAncestor(0), L"");
}

// Handlers for MXMLReader that count their instances.
struct HandlerLog {
  std::vector<std::wstring> Events;
  int Alive = 0;
  int Deleted = 0;
};

class CountedHandler : public IXMLReader {
 public:
  CountedHandler(HandlerLog& log, std::wstring tag) : m_Log(log), m_Tag(std::move(tag)) {
    ++m_Log.Alive;
  }
  ~CountedHandler() override {
    --m_Log.Alive;
    ++m_Log.Deleted;
  }
  bool OnElement(const std::wstring& name, MXMLReader& reader) override {
    std::wstring text;
    reader.GetText(text);
    m_Log.Events.push_back(m_Tag + L":" + name + L"[" + text + L"]" + reader.GetAttribute(L"k"));
    if (name == L"boom") throw std::runtime_error("handler failure");
    if (name == L"group" || name == L"inner") {
      // The reader takes ownership of a handler pushed during OnElement. The new handler gets the
      // children of this element, then OnEndElement when the element closes, and is then deleted.
      // Its tag extends the parent's, so "root>group>inner" shows the whole stack.
      reader.PushHandler(new CountedHandler(m_Log, m_Tag + L">" + name));
    }
    return name != L"refused";
  }
  void OnEndElement() override { m_Log.Events.push_back(m_Tag + L":end"); }

 private:
  HandlerLog& m_Log;
  std::wstring m_Tag;
};

TEST(XMLReader, DispatchesToTheHandlerStack) {
  HandlerLog log;
  CountedHandler root(log, L"root");
  MXMLReader reader;
  // A handler pushed before parsing stays the caller's: it may live on the stack, and the reader
  // must never delete it.
  reader.PushHandler(&root);
  std::istringstream in(
      "<r><group k='g'><x>1</x><inner><y/></inner><z/></group>"
      "<refused><hidden/></refused><after>2</after></r>");
  ASSERT_TRUE(reader.Parse(in));
  // OnEndElement goes to a pushed handler when the element that pushed it closes, and not for
  // plain elements such as x or after. Once "group" has ended, root receives the following
  // siblings again.
  const std::vector<std::wstring> expected = {
      L"root:r[]",           L"root:group[]g",      L"root>group:x[1]",
      L"root>group:inner[]", L"root>group>inner:y[]", L"root>group>inner:end",
      L"root>group:z[]",     L"root>group:end",     L"root:refused[]",
      L"root:after[2]"};
  EXPECT_EQ(log.Events, expected);
  EXPECT_EQ(log.Alive, 1) << "only the caller's root handler is left";
  EXPECT_EQ(log.Deleted, 2);
}

TEST(XMLReader, RootHandlerRefusingTheRootSeesNothingMore) {
  class Refuser : public IXMLReader {
   public:
    // Refusing the root, with the reader's own skip setting, must leave a, b and c undelivered.
    bool OnElement(const std::wstring& name, MXMLReader&) override {
      Seen.push_back(name);
      return false;
    }
    std::vector<std::wstring> Seen;
  } root;
  MXMLReader reader;
  reader.PushHandler(&root);
  std::istringstream in("<r><a><b/></a><c/></r>");
  ASSERT_TRUE(reader.Parse(in));
  EXPECT_EQ(root.Seen, std::vector<std::wstring>{L"r"});
}

TEST(XMLReader, HandlersLeftByAFailedParseAreReleasedOnce) {
  HandlerLog log;
  CountedHandler root(log, L"root");
  {
    // The inner scope destroys the reader while the log and the root handler are still alive, so
    // the final counts include what its destructor does.
    MXMLReader reader;
    reader.PushHandler(&root);
    // By the time "boom" throws, the handlers pushed for "group" and "inner" are both on the
    // stack.
    std::istringstream failing("<r><group><inner><boom/></inner></group></r>");
    EXPECT_THROW(reader.Parse(failing), std::runtime_error);
    EXPECT_EQ(log.Alive, 1) << "the two pushed handlers are released at once";
    EXPECT_EQ(log.Deleted, 2);

    // The same reader and root handler read the next document normally.
    log.Events.clear();
    std::istringstream good("<r><group><x/></group></r>");
    ASSERT_TRUE(reader.Parse(good));
    const std::vector<std::wstring> expected = {L"root:r[]", L"root:group[]",
                                                L"root>group:x[]", L"root>group:end"};
    EXPECT_EQ(log.Events, expected);

    // A malformed document with a pushed handler still open.
    std::istringstream truncated("<r><group><x/>");
    EXPECT_THROW(reader.Parse(truncated), MParse);
  }
  EXPECT_EQ(log.Alive, 1);
  // Two handlers from the failing document, one from the good one and one from the truncated one
  // make four; a double release would raise the count.
  EXPECT_EQ(log.Deleted, 4);
}

TEST(XMLReader, ReleasesHandlersLeftWhenParsedThroughTheBase) {
  HandlerLog log;
  CountedHandler root(log, L"root");
  {
    MXMLReader reader;
    reader.PushHandler(&root);
    std::istringstream failing("<r><group><x/>");
    // Called through the base type, Parse does not release the pushed handlers when it fails: the
    // one for "group" is still alive after the exception. The reader's destructor has to delete
    // it, and must leave the root handler alone.
    MXMLExpat& base = reader;
    EXPECT_THROW(base.Parse(failing), MParse);
    EXPECT_EQ(log.Alive, 2);
  }
  EXPECT_EQ(log.Alive, 1);
  EXPECT_EQ(log.Deleted, 1);
}

}  // namespace
}  // namespace VyrSAX
