// Renders the named screen states to <out>/<name>.png:
//   tesmo-screenshots <out dir> [name...]
// Run under a real display (scripts/screenshots.sh uses Xvfb).
#include "app/qml_modules.h"
#include "shots.h"
#include "stage.h"
#include "ui/han_glyphs.h"
#include "ui/icon_font.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QScreen>

#include <cstdio>

using namespace tesmo::screenshots;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Both font calls need the application object and come before any page is loaded, so every
    // picture uses the same fonts.
    tesmo::preferSimplifiedChineseHan();
    tesmo::registerIconFont();
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: tesmo-screenshots <out dir> [name...]\n");
        return 2;
    }
    // Taking the directory out leaves only shot names in args; an empty rest means all shots.
    const QDir out(args.takeFirst());
    if (!out.mkpath(QStringLiteral(".")))
        return 2;

    QList<Shot> shots = signInShots() + authorizationShots() + homeShots() + detailShots();

    // The pointer out of the way: no hover look in any picture.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    QQmlEngine engine;
    tesmo::useQmlModules(engine);
    int failures = 0;
    for (const Shot &shot : shots) {
        if (!args.isEmpty() && !args.contains(shot.name))
            continue;
        // A new stage for each shot, destroyed at the end of the turn, while the engine is shared
        // by all of them.
        Stage stage(engine, shot.size);
        const bool reached = shot.build(stage);
        Stage::settle();
        const QImage image = stage.window().grabWindow();
        const QString path = out.filePath(shot.name + QStringLiteral(".png"));
        // One failure does not stop the rest. When the state was not reached, the test ends before
        // save(), so no misleading picture is written.
        if (!reached || image.isNull() || !image.save(path)) {
            std::fprintf(stderr, "FAILED %s\n", qPrintable(shot.name));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(path));
    }
    // 1 means that some shot failed; 2 above means that nothing was tried.
    return failures == 0 ? 0 : 1;
}
