#include "gui/batch/detail/BatchLog.h"

#include "platform/FileReplacement.h"
#include "platform/TextConversion.h"

namespace VorpexGUI {

BatchLog::BatchLog() = default;
BatchLog::~BatchLog() = default;

bool BatchLog::Open(const std::wstring& path) {
  auto file = std::make_unique<Vorpex::Platform::MFileReplacement>(Vorpex::Platform::WStringToUtf8(path));
  if (path.empty() || !file->Open()) return false;
  file_ = std::move(file);
  return true;
}

void BatchLog::Write(const std::wstring& text) {
  if (file_) file_->Write(Vorpex::Platform::WStringToUtf8(text));
}

bool BatchLog::Close() {
  if (!file_) return false;
  const bool committed = file_->Commit();
  file_.reset();
  return committed;
}

}  // namespace VorpexGUI
