#include "FlashMovie.h"
#include "FlashPlayer.h"
#include "Wait.h"

#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

using State = FlashMovie::ButtonState;

QByteArray movieText(const QByteArray &items, const QByteArray &extra = {})
{
    return R"({"movie": 1, "stage": [10, 10], "frameCount": 21)" + extra + R"(, "items": [)" +
           items + "]}";
}

QImage renderFrame(const FlashMovie &movie, int frame, State state)
{
    QImage image(movie.stageSize(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    movie.render(painter, frame, state);
    return image;
}

class FlashPlayerTest : public testing::Test
{
protected:
    FlashPlayerTest()
    {
        host.resize(200, 200);
        host.setAutoFillBackground(true);
        QPalette red = host.palette();
        red.setColor(QPalette::Window, Qt::red);
        host.setPalette(red);
        player = new FlashPlayer(&host);
        player->setGeometry(0, 0, 100, 100);
    }

    QString write(const QString &name, const QByteArray &text)
    {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    void showHost()
    {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }

    QList<QStringList> commands(QSignalSpy &spy)
    {
        QList<QStringList> result;
        for (const QList<QVariant> &call : spy)
            result.append({call[0].toString(), call[1].toString()});
        return result;
    }

    QTemporaryDir dir;
    QWidget host;
    FlashPlayer *player;
};

} // namespace

TEST(FlashMovie, ReadsAWellFormedMovie)
{
    const FlashMovie movie = FlashMovie::parse(R"({
        "movie": 1, "stage": [171, 35], "frameRate": 20, "frameCount": 5,
        "background": "#10203040", "scale9": [7, 6, 5, 4], "unknown": {"kept": false},
        "items": [{"rect": [0, 0, 10, 10], "radius": 3, "fill": {"linear": [0, 0, 0, 10],
                   "stops": [[0, "#ffffff"], [1, "#00000080"]]}, "stroke": "#123456"},
                  {"text": "x", "at": [1, 2], "size": 9, "bold": true, "states": ["over"]},
                  {"line": [0, 0, 5, 5], "from": 1, "to": 4},
                  {"ellipse": [0, 0, 3, 3], "enter": {"frames": 2, "offset": [1, 1]}},
                  {"image": "missing.png", "at": [0, 0]}],
        "events": [{"on": "release", "command": "click"},
                   {"on": "press", "command": "down", "argument": "1"},
                   {"on": "release", "command": "again", "argument": "a b"}]})",
                                               QStringLiteral("/nowhere"));
    ASSERT_FALSE(movie.isNull());
    EXPECT_EQ(movie.stageSize(), QSize(171, 35));
    EXPECT_EQ(movie.frameRate(), 20);
    EXPECT_EQ(movie.frameCount(), 5);
    EXPECT_EQ(movie.background(), QColor(0x10, 0x20, 0x30, 0x40));
    EXPECT_EQ(movie.scale9(), QMargins(7, 6, 5, 4));
    using Command = FlashMovie::Command;
    EXPECT_EQ(movie.commands(FlashMovie::MouseEvent::Release),
              QList<Command>({{"click", ""}, {"again", "a b"}}));
    EXPECT_EQ(movie.commands(FlashMovie::MouseEvent::Press), QList<Command>({{"down", "1"}}));
    EXPECT_TRUE(movie.commands(FlashMovie::MouseEvent::RollOver).isEmpty());
}

TEST(FlashMovie, AnyWrongValueMakesTheMovieUnreadable)
{
    const QList<QByteArray> texts = {
        "",
        "not json",
        "[1, 2]",
        R"({"stage": [10, 10]})",
        R"({"movie": 2, "stage": [10, 10]})",
        R"({"movie": "1", "stage": [10, 10]})",
        R"({"movie": 1})",
        R"({"movie": 1, "stage": [0, 10]})",
        R"({"movie": 1, "stage": [10.5, 10]})",
        R"({"movie": 1, "stage": [10, 10, 10]})",
        R"({"movie": 1, "stage": [10, 5000]})",
        R"({"movie": 1, "stage": [10, 10], "frameRate": 0})",
        R"({"movie": 1, "stage": [10, 10], "frameRate": 61})",
        R"({"movie": 1, "stage": [10, 10], "frameCount": 0})",
        R"({"movie": 1, "stage": [10, 10], "frameCount": 2.5})",
        R"({"movie": 1, "stage": [10, 10], "background": "red"})",
        R"({"movie": 1, "stage": [10, 10], "background": "#12345"})",
        R"({"movie": 1, "stage": [10, 10], "background": "#0x1234"})",
        R"({"movie": 1, "stage": [10, 10], "scale9": [5, 0, 5, 0]})",
        R"({"movie": 1, "stage": [10, 10], "items": {}})",
        movieText(R"({"star": [0, 0, 1, 1]})"),
        movieText(R"({"rect": [0, 0, 1]})"),
        movieText(R"({"rect": [0, 0, 1, "1"]})"),
        movieText(R"({"rect": [0, 0, 1, 1], "fill": "blue"})"),
        movieText(R"({"rect": [0, 0, 1, 1], "fill": {"linear": [0, 0, 1, 1], "stops": []}})"),
        movieText(R"({"rect": [0, 0, 1, 1], "fill": {"linear": [0, 0, 1, 1],
                     "stops": [[2, "#ffffff"]]}})"),
        movieText(R"({"rect": [0, 0, 1, 1], "states": ["hover"]})"),
        movieText(R"({"rect": [0, 0, 1, 1], "from": 5, "to": 4})"),
        movieText(R"({"rect": [0, 0, 1, 1], "to": 21})"),
        movieText(R"({"rect": [0, 0, 1, 1], "opacity": 1.5})"),
        movieText(R"({"rect": [0, 0, 1, 1], "enter": {"frames": 0}})"),
        movieText(R"({"text": 5, "at": [0, 0]})"),
        movieText(R"({"text": "x", "at": [0, 0], "bold": "yes"})"),
        movieText(R"({"image": "../secret.png", "at": [0, 0]})"),
        movieText(R"({"image": "/etc/picture.png", "at": [0, 0]})"),
        movieText("", R"(, "events": [{"on": "click", "command": "click"}])"),
        movieText("", R"(, "events": [{"on": "release"}])"),
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(FlashMovie::parse(text, QStringLiteral("/nowhere")).isNull());
    }
}

TEST(FlashMovie, MissingAndOversizedFilesAreUnreadable)
{
    EXPECT_TRUE(FlashMovie::load(QStringLiteral("/nonexistent/button.swf")).isNull());

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("big.swf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray text = movieText("");
    file.write(text);
    file.write(QByteArray(FlashMovie::MaxFileSize, ' '));
    file.close();
    EXPECT_TRUE(FlashMovie::load(file.fileName()).isNull());
}

TEST(FlashMovie, ItemsShowInTheirFramesAndStatesWithTheirTweens)
{
    struct Case
    {
        const char *item;
        int frame;
        State state;
        QPoint pixel;
        int alpha; // expected, within 3
    };
    const char *framesThreeToFive =
        R"({"rect": [0, 0, 10, 10], "fill": "#ff0000", "from": 3, "to": 5})";
    const char *overOnly = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000", "states": ["over"]})";
    const char *halfAlpha = R"({"rect": [0, 0, 10, 10], "fill": "#ff000080"})";
    const char *halfOpacity = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000", "opacity": 0.5})";
    const char *fadesInAndOut = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000",
        "enter": {"frames": 10, "opacity": 0}, "exit": {"frames": 10, "opacity": 0}})";
    const char *slidesIn = R"({"rect": [0, 0, 2, 2], "fill": "#00ff00",
        "enter": {"frames": 4, "offset": [8, 0]}})";
    const QList<Case> cases = {
        {framesThreeToFive, 2, State::Up, {5, 5}, 0},
        {framesThreeToFive, 3, State::Up, {5, 5}, 255},
        {framesThreeToFive, 5, State::Up, {5, 5}, 255},
        {framesThreeToFive, 6, State::Up, {5, 5}, 0},
        {overOnly, 0, State::Up, {5, 5}, 0},
        {overOnly, 0, State::Over, {5, 5}, 255},
        {overOnly, 0, State::Down, {5, 5}, 0},
        {halfAlpha, 0, State::Down, {5, 5}, 128},
        {halfOpacity, 0, State::Up, {5, 5}, 128},
        {fadesInAndOut, 0, State::Up, {5, 5}, 0},
        {fadesInAndOut, 5, State::Up, {5, 5}, 128},
        {fadesInAndOut, 10, State::Up, {5, 5}, 255},
        {fadesInAndOut, 15, State::Up, {5, 5}, 128},
        {fadesInAndOut, 20, State::Up, {5, 5}, 0},
        {slidesIn, 0, State::Up, {9, 1}, 255},
        {slidesIn, 2, State::Up, {5, 1}, 255},
        {slidesIn, 4, State::Up, {1, 1}, 255},
        {slidesIn, 4, State::Up, {9, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 at frame %2").arg(c.item).arg(c.frame).toStdString());
        const FlashMovie movie = FlashMovie::parse(movieText(c.item), QStringLiteral("/nowhere"));
        ASSERT_FALSE(movie.isNull());
        EXPECT_NEAR(renderFrame(movie, c.frame, c.state).pixelColor(c.pixel).alpha(), c.alpha, 3);
    }
}

TEST(FlashMovie, PicturesComeFromTheMoviesFolder)
{
    QTemporaryDir dir;
    QImage blue(4, 4, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(dir.filePath(QStringLiteral("dot.png"))));
    QFile file(dir.filePath(QStringLiteral("m.swf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(movieText(R"({"image": "dot.png", "at": [3, 3]})"));
    file.close();

    const FlashMovie movie = FlashMovie::load(file.fileName());
    ASSERT_FALSE(movie.isNull());
    const QImage frame = renderFrame(movie, 0, State::Up);
    EXPECT_EQ(frame.pixelColor(4, 4), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(1, 1).alpha(), 0);
}

TEST_F(FlashPlayerTest, FramesAdvanceOnTheTimerAndLoop)
{
    player->setMovie(write(QStringLiteral("m.swf"), movieText("", R"(, "frameRate": 60)")));
    ASSERT_TRUE(player->isLoaded());
    EXPECT_EQ(player->totalFrames(), 21);
    EXPECT_EQ(player->currentFrame(), 0);
    ASSERT_TRUE(waitUntil([&] { return player->currentFrame() == 20; }));
    ASSERT_TRUE(waitUntil([&] { return player->currentFrame() < 20; }));
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(FlashPlayerTest, WithoutLoopingThePlayerStopsAtTheLastFrame)
{
    player->setLoop(false);
    player->setMovie(write(QStringLiteral("m.swf"), movieText("", R"(, "frameRate": 60)")));
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(player->currentFrame(), 20);
}

TEST_F(FlashPlayerTest, AMovieThatIsNotPlayingStaysOnItsFirstFrame)
{
    player->setPlaying(false);
    player->setMovie(write(QStringLiteral("m.swf"), movieText("", R"(, "frameRate": 60)")));
    QTest::qWait(100);
    EXPECT_EQ(player->currentFrame(), 0);
    player->setPlaying(true);
    EXPECT_TRUE(waitUntil([&] { return player->currentFrame() > 0; }));
}

TEST_F(FlashPlayerTest, MouseEventsSendTheMoviesCommands)
{
    player->setMenu(false);
    player->setMovie(
        write(QStringLiteral("m.swf"),
              movieText("", R"(, "events": [{"on": "press", "command": "down", "argument": "1"},
                                       {"on": "release", "command": "go", "argument": "there"},
                                       {"on": "rollOver", "command": "in"},
                                       {"on": "rollOut", "command": "out"}])")));
    showHost();
    QSignalSpy spy(player, &FlashPlayer::FSCommand);
    QWindow *window = host.windowHandle();
    const auto pressAndRelease = [&] {
        QList<QStringList> sent = commands(spy);
        sent.removeIf([](const QStringList &c) { return c[0] == "in" || c[0] == "out"; });
        spy.clear();
        return sent;
    };

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(pressAndRelease(), QList<QStringList>({{"down", "1"}, {"go", "there"}}));

    // Let go outside the player: no release.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(player->buttonState(), State::Down);
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(150, 150));
    EXPECT_EQ(pressAndRelease(), QList<QStringList>({{"down", "1"}}));
    EXPECT_EQ(player->buttonState(), State::Up);

    QTest::mouseClick(window, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_TRUE(pressAndRelease().isEmpty());
}

TEST_F(FlashPlayerTest, RollingOverAndOutSendsTheirCommands)
{
    player->setMovie(write(QStringLiteral("m.swf"),
                           movieText("", R"(, "events": [{"on": "rollOver", "command": "in"},
                                                      {"on": "rollOut", "command": "out"}])")));
    QSignalSpy spy(player, &FlashPlayer::FSCommand);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(player, &enter);
    EXPECT_EQ(player->buttonState(), State::Over);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(player, &leave);
    EXPECT_EQ(player->buttonState(), State::Up);
    EXPECT_EQ(commands(spy), QList<QStringList>({{"in", ""}, {"out", ""}}));
}

TEST_F(FlashPlayerTest, AMissingMovieShowsNothingAndSendsNothing)
{
    player->setWindowMode(FlashPlayer::WindowMode::Transparent);
    player->setMovie(dir.filePath(QStringLiteral("button.swf")));
    EXPECT_FALSE(player->isLoaded());
    showHost();
    QSignalSpy spy(player, &FlashPlayer::FSCommand);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(spy.isEmpty());
    EXPECT_EQ(host.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
}

TEST_F(FlashPlayerTest, WindowModeDecidesWhatShowsWhereTheMovieDrawsNothing)
{
    const QString path = write(QStringLiteral("m.swf"),
                               R"({"movie": 1, "stage": [100, 100], "background": "#0000ff"})");
    player->setMovie(path);
    player->setWindowMode(FlashPlayer::WindowMode::Window);
    EXPECT_EQ(host.grab().toImage().pixelColor(50, 50), QColor(Qt::blue));
    player->setWindowMode(FlashPlayer::WindowMode::Transparent);
    EXPECT_EQ(host.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
}

TEST_F(FlashPlayerTest, ScaleModesPlaceTheStage)
{
    player->setMovie(write(QStringLiteral("m.swf"), R"({"movie": 1, "stage": [100, 50]})"));
    player->resize(200, 200);
    const QList<std::pair<FlashPlayer::ScaleMode, QRectF>> cases = {
        {FlashPlayer::ScaleMode::ShowAll, QRectF(0, 50, 200, 100)},
        {FlashPlayer::ScaleMode::ExactFit, QRectF(0, 0, 200, 200)},
        {FlashPlayer::ScaleMode::NoScale, QRectF(50, 75, 100, 50)},
    };
    for (const auto &[mode, expected] : cases) {
        player->setScaleMode(mode);
        EXPECT_EQ(player->stageRect(), expected);
    }
}

TEST_F(FlashPlayerTest, ScaleNineKeepsTheCornersAndStretchesTheRest)
{
    player->setMovie(write(QStringLiteral("m.swf"), R"({"movie": 1, "stage": [20, 20],
        "scale9": [5, 5, 5, 5], "items": [{"rect": [0, 0, 20, 20], "fill": "#0000ff"},
                                         {"rect": [0, 0, 5, 5], "fill": "#00ff00"}]})"));
    player->setWindowMode(FlashPlayer::WindowMode::Transparent);
    player->resize(100, 40);
    EXPECT_EQ(player->stageRect(), QRectF(0, 0, 100, 40));
    const QImage shown = host.grab().toImage();
    EXPECT_EQ(shown.pixelColor(4, 4), QColor(Qt::green));
    EXPECT_EQ(shown.pixelColor(20, 7), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(50, 20), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(98, 38), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(150, 20), QColor(Qt::red));
}

TEST_F(FlashPlayerTest, TheContextMenuFollowsItsSetting)
{
    player->setMovie(write(QStringLiteral("m.swf"), movieText("")));
    std::unique_ptr<QMenu> menu(player->createContextMenu(nullptr));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->text();
    }
    EXPECT_EQ(entries, QStringList({"Play", "Loop", "Rewind"}));
    menu->actions().first()->trigger();
    EXPECT_FALSE(player->isPlaying());

    player->setMenu(false);
    EXPECT_EQ(player->createContextMenu(nullptr), nullptr);
}
