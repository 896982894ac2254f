#include "documents/DocumentLimits.h"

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

ScopedDocumentLimits::ScopedDocumentLimits(const DocumentLimits& limits) : m_Previous(GetDocumentLimits()) {
  SetDocumentLimits(limits);
}

ScopedDocumentLimits::~ScopedDocumentLimits() { SetDocumentLimits(m_Previous); }

}  // namespace VyrSAX
