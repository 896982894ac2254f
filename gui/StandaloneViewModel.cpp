#include "gui/StandaloneViewModel.h"

#include <utility>

namespace VorpexGUI {

StandaloneViewModel::StandaloneViewModel(QString version, Vorpex::TechnologyMask technologyMask,
                                         QSettingsEx* settings)
    : m_TechnologyMask(technologyMask), m_Settings(settings), m_Version(std::move(version)) {}

StandaloneViewModel::~StandaloneViewModel() = default;

QString StandaloneViewModel::WindowTitle() const {
  return QStringLiteral("Veltrane Vorpex") + QLatin1Char(' ') + m_Version;
}

}  // namespace VorpexGUI
