#pragma once
// Product constants of the desktop application: names, the settings store, the single-instance
// key, the community links and the theme.
#include <QString>

namespace pagelark::gui {

inline const QString APP_NAME = QStringLiteral("Pagelark");
inline const QString APP_SHORT_NAME = QStringLiteral("Pagelark");
inline const QString APP_ID = QStringLiteral("pagelark");
inline const QString SETTINGS_ORGANIZATION = QStringLiteral("Pagelark");
inline const QString SETTINGS_APPLICATION = QStringLiteral("desktop-v2");

// Link addresses come from the build configuration (CMake cache variables of src/gui).
extern const QString ANILIST_URL;
extern const QString REDDIT_MANGA_URL;
extern const QString REDDIT_KINDLE_URL;
extern const QString REDDIT_COLLECTORS_URL;
extern const QString LINKEDIN_URL;
extern const QString KINDLE_PREVIEWER_URL;
extern const QString SEVEN_ZIP_URL;
extern const QString KINDLEGEN_URL;

// The application-wide style sheet. `dark` tells whether the system palette is dark; the sheet
// draws its own surfaces, so it is the same either way and stays readable on both.
[[nodiscard]] QString stylesheet(bool dark);

}  // namespace pagelark::gui
