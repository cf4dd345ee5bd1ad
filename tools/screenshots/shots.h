#pragma once

#include <QList>
#include <QSize>
#include <QString>

#include <functional>

namespace tesmo::screenshots {

class Stage;

// One named screen state: the window size and how to reach the state. build
// returns false when the state could not be reached.
struct Shot
{
    QString name;
    QSize size;
    std::function<bool(Stage &)> build;
};

// One table per screen; main.cpp joins them.
QList<Shot> signInShots();
QList<Shot> authorizationShots();
QList<Shot> homeShots();
// Focus rings, glyph shapes and the start-up failure window.
QList<Shot> detailShots();

} // namespace tesmo::screenshots
