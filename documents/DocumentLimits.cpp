/*
 * Keeps one process-wide limits setting behind a mutex and hands it out by copy, so work that
 * already took its copy is unaffected by a later change. ScopedDocumentLimits reads and then
 * replaces the setting under two separate locks, so nested scopes must end in reverse order.
 */
#include "documents/DocumentLimits.h"

#include <algorithm>
#include <mutex>

namespace VyrSAX {
namespace {

std::mutex& SettingMutex() {
  static std::mutex mutex;
  return mutex;
}

DocumentLimits& Setting() {
  static DocumentLimits setting;
  return setting;
}

}  // namespace

DocumentLimits GetDocumentLimits() {
  std::lock_guard lock(SettingMutex());
  return Setting();
}

void SetDocumentLimits(const DocumentLimits& limits) {
  std::lock_guard lock(SettingMutex());
  Setting() = limits;
}

uint64_t StoredHeaderEntryLimit(const DocumentLimits& limits, bool wholeText) {
  // With the default limits this gives 8 MiB for whole text and 256 MiB otherwise.
  return wholeText ? std::min(limits.MaxHeaderEntry, limits.MaxEncryptedHeaderEntry) : limits.MaxHeaderEntry;
}

uint64_t SavedBlobLimit(const DocumentLimits& limits, bool wholeText) {
  return wholeText ? std::min(limits.MaxBlobEntry, kMaxBlobReference) : kMaxBlobReference;
}

ScopedDocumentLimits::ScopedDocumentLimits(const DocumentLimits& limits) : m_Previous(GetDocumentLimits()) {
  SetDocumentLimits(limits);
}

ScopedDocumentLimits::~ScopedDocumentLimits() { SetDocumentLimits(m_Previous); }

}  // namespace VyrSAX
