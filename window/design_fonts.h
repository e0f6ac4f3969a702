#pragma once

#include <QFont>
#include <QString>

namespace installer {

// A font of the window's design. The design's families are rarely installed
// outside Windows, so each is followed by a metric stand-in with Cyrillic
// letters (Liberation Sans for Tahoma and MS Sans Serif, Liberation Mono for
// Courier New) that keeps every text inside its control.
QFont DesignFont(const QString& designFamily, int pointSize, bool bold = false);

}  // namespace installer
