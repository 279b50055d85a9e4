/*
 * Checks movies written as small JSON texts at two levels. The FlashMovie tests need no window:
 * they parse a text, render single frames into an image and compare pixels, frame changes and
 * layers. The FlashPlayerTest fixture puts a player on a red host window, writes movie files into
 * a temporary folder and then watches timers, paints, mouse input and FSCommand signals. Whatever
 * depends on time is polled with waitUntil rather than expected at a fixed moment.
 */
#include "FlashMovie.h"
#include "FlashPlayer.h"
#include "Wait.h"

#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace {

using State = FlashMovie::ButtonState;

// Makes a 10 by 10 movie whose frames run from 0 to 20. The items are joined by commas and come
// without brackets; an empty text gives a movie that draws nothing. The extra members must begin
// with a comma, because they are inserted straight after the frame count.
QByteArray movieText(const QByteArray &items, const QByteArray &extra = {})
{
    return R"({"movie": 1, "stage": [10, 10], "frameCount": 21)" + extra + R"(, "items": [)" +
           items + "]}";
}

QImage renderFrame(const FlashMovie &movie, int frame, State state,
                   FlashMovie::Layer layer = FlashMovie::Layer::All)
{
    QImage image(movie.stageSize(), QImage::Format_ARGB32);
    // A new QImage has undefined contents. Clearing it first means that alpha 0 in the result
    // shows that the movie drew nothing there.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    movie.render(painter, frame, state, layer);
    return image;
}

// Moves a little in every one of its 21 frames, the last included.
const char *EveryFrameMoves = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000",
                                  "enter": {"frames": 20, "offset": [0, 10]}})";

// A player that notes the frame it shows at each paint.
class PaintedPlayer : public FlashPlayer
{
public:
    using FlashPlayer::FlashPlayer;
    QList<int> painted;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Notes the frame before the base class draws. Paints requested by the window system are
        // listed too, not just those caused by a new frame.
        painted.append(currentFrame());
        FlashPlayer::paintEvent(event);
    }
};

// A widget beside the player: the window draws every widget asked to draw in one pass, so once
// this one is drawn, so is whatever the player asked for before it.
class Marker : public QWidget
{
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override { ++paints; }
};

// The player covers the top left 100 by 100 pixels of the 200 by 200 host and the marker lies
// clear of it, so updating the marker does not repaint the player. Red is what shows wherever the
// player leaves its area undrawn.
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
        player = new PaintedPlayer(&host);
        player->setGeometry(0, 0, 100, 100);
        marker = new Marker(&host);
        marker->setGeometry(150, 150, 10, 10);
    }

    // Returns once every paint asked for so far is done.
    void settle()
    {
        // The count must return to zero before the update is asked for, or an earlier paint would
        // end the wait at once. The host has to be visible, since Qt does not paint hidden
        // widgets.
        marker->paints = 0;
        marker->update();
        ASSERT_TRUE(waitUntil([&] { return marker->paints > 0; }));
    }

    // Gives back the full path for setMovie. The file is closed as the function returns, so its
    // text is on disk before a player opens it, and a second call with the same name replaces the
    // contents. The check is not a fatal one because googletest allows those only in functions
    // returning void.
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

    // Turns each recorded signal into a command and argument pair. The spy keeps its calls, so
    // callers that work in steps must clear it themselves.
    QList<QStringList> commands(QSignalSpy &spy)
    {
        QList<QStringList> result;
        for (const QList<QVariant> &call : spy)
            result.append({call[0].toString(), call[1].toString()});
        return result;
    }

    // Declared before host, so the host and the player it owns are destroyed before the folder is
    // removed.
    QTemporaryDir dir;
    QWidget host;
    PaintedPlayer *player;
    Marker *marker;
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
    // Two oddities in the text must not spoil it: a member with an unknown name, and a picture
    // file that does not exist.
    ASSERT_FALSE(movie.isNull());
    EXPECT_EQ(movie.stageSize(), QSize(171, 35));
    EXPECT_EQ(movie.frameRate(), 20);
    EXPECT_EQ(movie.frameCount(), 5);
    // Alpha comes last in the movie's colours, whereas Qt reads eight digits with alpha first.
    // Each component therefore gets its own check value.
    EXPECT_EQ(movie.background(), QColor(0x10, 0x20, 0x30, 0x40));
    EXPECT_EQ(movie.scale9(), QMargins(7, 6, 5, 4));
    using Command = FlashMovie::Command;
    // Commands for one event keep the order of the text, even with another event between them, and
    // a missing argument becomes an empty string.
    EXPECT_EQ(movie.commands(FlashMovie::MouseEvent::Release),
              QList<Command>({{"click", ""}, {"again", "a b"}}));
    EXPECT_EQ(movie.commands(FlashMovie::MouseEvent::Press), QList<Command>({{"down", "1"}}));
    EXPECT_TRUE(movie.commands(FlashMovie::MouseEvent::RollOver).isEmpty());
}

TEST(FlashMovie, AnyWrongValueMakesTheMovieUnreadable)
{
    // Several values lie just past a limit: frame 21 when the last is 20, a rate of 61, or side
    // margins of 5 + 5 that leave nothing of a stage 10 wide. "#0x1234" has the right length, so
    // counting characters is not enough to refuse it. Picture names that lead out of the movie's
    // folder are refused as well.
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
        // One wrong value rejects the whole movie; the faulty item is not dropped while the rest
        // is kept.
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
    // Spaces after the closing brace are valid JSON, so the text would still parse. Its size
    // alone, MaxFileSize plus the length of the text, is what makes it unreadable.
    file.write(QByteArray(FlashMovie::MaxFileSize, ' '));
    // Closing writes out buffered bytes, so load() sees the full size.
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
    // Half transparency by two routes: 0x80 is 128 directly, while an opacity of 0.5 gives 127.5,
    // which the tolerance of 3 covers.
    const char *halfAlpha = R"({"rect": [0, 0, 10, 10], "fill": "#ff000080"})";
    const char *halfOpacity = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000", "opacity": 0.5})";
    // Entering takes frames 0 to 10 and leaving takes frames 10 to 20, so frame 10 is the one
    // frame at full strength. Frames 5 and 15 are halfway, at about 128.
    const char *fadesInAndOut = R"({"rect": [0, 0, 10, 10], "fill": "#ff0000",
        "enter": {"frames": 10, "opacity": 0}, "exit": {"frames": 10, "opacity": 0}})";
    // The offset shrinks from 8 to 0 over four frames. At frame 2 it is 4, so the square covers
    // columns 4 and 5, and at frame 4 it has left column 9.
    const char *slidesIn = R"({"rect": [0, 0, 2, 2], "fill": "#00ff00",
        "enter": {"frames": 4, "offset": [8, 0]}})";
    // Both ends of a from and to range belong to it: the item shows at frames 3 and 5 but not at 2
    // or 6. An item that lists states is absent in the others.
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
    // The picture is named without a folder, so it is found only if load() looks beside the movie
    // file. Placed at (3, 3) and 4 pixels wide, it covers pixels 3 to 6 each way.
    file.write(movieText(R"({"image": "dot.png", "at": [3, 3]})"));
    file.close();

    const FlashMovie movie = FlashMovie::load(file.fileName());
    ASSERT_FALSE(movie.isNull());
    const QImage frame = renderFrame(movie, 0, State::Up);
    EXPECT_EQ(frame.pixelColor(4, 4), QColor(Qt::blue));
    EXPECT_EQ(frame.pixelColor(1, 1).alpha(), 0);
}

TEST(FlashMovie, FramesThatDrawTheSamePictureAreAlike)
{
    // Frames 0 to 9 and 13 to 20 look alike, 10 to 12 show a second rectangle, and only the
    // over state shows a third.
    const FlashMovie movie =
        FlashMovie::parse(movieText(R"({"rect": [0, 0, 10, 10], "fill": "#0000ff"},
                     {"rect": [0, 0, 5, 5], "fill": "#ff0000", "from": 10, "to": 12},
                     {"rect": [5, 5, 5, 5], "fill": "#00ff00", "states": ["over"]})"),
                          QStringLiteral("/nowhere"));
    ASSERT_FALSE(movie.isNull());
    EXPECT_TRUE(movie.looksAlike(0, State::Up, 9, State::Up));
    EXPECT_TRUE(movie.looksAlike(3, State::Up, 20, State::Up));
    EXPECT_TRUE(movie.looksAlike(10, State::Up, 12, State::Up));
    EXPECT_FALSE(movie.looksAlike(9, State::Up, 10, State::Up));
    // The third rectangle is listed for the over state alone, so up and down draw the same
    // picture.
    EXPECT_TRUE(movie.looksAlike(0, State::Up, 0, State::Down));
    EXPECT_FALSE(movie.looksAlike(0, State::Up, 0, State::Over));

    struct Case
    {
        int frame;
        bool loop;
        int next;
    };
    // The result is the next frame that looks different from the given one, or -1 if there is
    // none. From 13 with looping, frames 14 to 20 and then 0 to 9 all look the same, so the answer
    // is 10; without looping the search ends at frame 20.
    const QList<Case> cases = {
        {0, true, 10},   {9, false, 10}, {10, true, 13},  {13, true, 10},
        {13, false, -1}, {20, true, 10}, {20, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("frame %1, loop %2").arg(c.frame).arg(c.loop).toStdString());
        EXPECT_EQ(movie.nextChange(c.frame, State::Up, c.loop), c.next);
    }

    const FlashMovie still = FlashMovie::parse(
        movieText(R"({"rect": [0, 0, 10, 10], "fill": "#0000ff"})"), QStringLiteral("/nowhere"));
    // Looping must not make the search endless: a full round without a difference also gives -1.
    EXPECT_EQ(still.nextChange(0, State::Up, true), -1);
}

TEST(FlashMovie, TheStillLayerHoldsTheItemsBelowTheFirstThatMoves)
{
    // Blue never moves; red shows from frame 5; green above it never moves either, but lies
    // over a moving item, so it belongs to the moving layer.
    const FlashMovie movie =
        FlashMovie::parse(movieText(R"({"rect": [0, 0, 10, 10], "fill": "#0000ff"},
                     {"rect": [0, 0, 10, 10], "fill": "#ff0000", "from": 5},
                     {"rect": [0, 0, 2, 2], "fill": "#00ff00"})"),
                          QStringLiteral("/nowhere"));
    ASSERT_FALSE(movie.isNull());
    using Layer = FlashMovie::Layer;
    struct Case
    {
        Layer layer;
        int frame;
        QColor middle;
        QColor corner;
    };
    // What pixelColor returns for a pixel that renderFrame cleared and the movie left alone.
    const QColor none(0, 0, 0, 0);
    // Pixel (5, 5) lies under blue and red only, and pixel (1, 1) under green as well. The still
    // layer stays blue at frame 9 although red is due by then, which is what lets one drawing of
    // it serve all frames.
    const QList<Case> cases = {
        {Layer::Still, 9, Qt::blue, Qt::blue},  {Layer::Moving, 0, none, Qt::green},
        {Layer::Moving, 9, Qt::red, Qt::green}, {Layer::All, 0, Qt::blue, Qt::green},
        {Layer::All, 9, Qt::red, Qt::green},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("layer %1, frame %2").arg(int(c.layer)).arg(c.frame).toStdString());
        const QImage image = renderFrame(movie, c.frame, State::Up, c.layer);
        EXPECT_EQ(image.pixelColor(5, 5), c.middle);
        EXPECT_EQ(image.pixelColor(1, 1), c.corner);
    }
    EXPECT_TRUE(movie.hasMoving(State::Up));
    const FlashMovie still = FlashMovie::parse(
        movieText(R"({"rect": [0, 0, 10, 10], "fill": "#0000ff"})"), QStringLiteral("/nowhere"));
    EXPECT_FALSE(still.hasMoving(State::Up));
}

TEST_F(FlashPlayerTest, FramesAdvanceOnTheTimerAndLoop)
{
    player->setMovie(
        write(QStringLiteral("m.swf"), movieText(EveryFrameMoves, R"(, "frameRate": 60)")));
    showHost();
    ASSERT_TRUE(player->isLoaded());
    EXPECT_EQ(player->totalFrames(), 21);
    EXPECT_EQ(player->currentFrame(), 0);
    // If polling misses frame 20, the loop brings it round again, so this wait does not depend on
    // exact timing.
    ASSERT_TRUE(waitUntil([&] { return player->currentFrame() == 20; }));
    // Frame numbers otherwise rise, so a number below 20 after reaching 20 means that the movie
    // started over.
    ASSERT_TRUE(waitUntil([&] { return player->currentFrame() < 20; }));
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(FlashPlayerTest, WithoutLoopingThePlayerStopsAtTheLastFrame)
{
    player->setLoop(false);
    showHost();
    // The picture never changes: the frames are waited out, then playing stops.
    player->setMovie(write(QStringLiteral("m.swf"), movieText("", R"(, "frameRate": 60)")));
    // nextChange() has nothing to offer for this movie, yet the end still has to be reached,
    // because that is when playing turns off. At 60 frames a second the 20 steps take about a
    // third of a second.
    ASSERT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(player->currentFrame(), 20);
    EXPECT_FALSE(player->isAdvancing());
}

TEST_F(FlashPlayerTest, AMovieThatIsNotPlayingStaysOnItsFirstFrame)
{
    // Set before the movie is loaded, so that loading does not start the frames.
    player->setPlaying(false);
    player->setMovie(
        write(QStringLiteral("m.swf"), movieText(EveryFrameMoves, R"(, "frameRate": 60)")));
    showHost();
    // Long enough for about six frames at this rate, so a timer running by mistake would show.
    QTest::qWait(100);
    EXPECT_EQ(player->currentFrame(), 0);
    EXPECT_FALSE(player->isAdvancing());
    player->setPlaying(true);
    EXPECT_TRUE(waitUntil([&] { return player->currentFrame() > 0; }));
}

TEST_F(FlashPlayerTest, FramesAdvanceOnlyWhileThePlayerIsOnScreen)
{
    player->setMovie(
        write(QStringLiteral("m.swf"), movieText(EveryFrameMoves, R"(, "frameRate": 60)")));
    // The movie is loaded and set to play, but the window has not been shown yet.
    EXPECT_FALSE(player->isAdvancing());
    EXPECT_EQ(player->currentFrame(), 0);

    // Each way off the screen holds the frame until the player is back.
    const QList<std::pair<const char *, std::function<void()>>> ways = {
        {"player hidden", [&] { player->hide(); }},
        {"window hidden", [&] { host.hide(); }},
        {"window minimised", [&] { host.showMinimized(); }},
    };
    for (const auto &[name, leave] : ways) {
        SCOPED_TRACE(name);
        host.showNormal();
        player->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        EXPECT_TRUE(player->isAdvancing());
        const int from = player->currentFrame();
        // Seeing the frame move first proves that the later standstill comes from leaving the
        // screen.
        ASSERT_TRUE(waitUntil([&] { return player->currentFrame() != from; }));

        leave();
        EXPECT_FALSE(player->isAdvancing());
        const int held = player->currentFrame();
        // Gives a timer event that was already due the chance to arrive; the held frame must
        // survive it.
        QCoreApplication::processEvents();
        EXPECT_EQ(player->currentFrame(), held);

        // Together these two calls undo any of the three ways, so the loop need not know which one
        // was used.
        host.showNormal();
        player->show();
        EXPECT_TRUE(player->isAdvancing());
        EXPECT_TRUE(waitUntil([&] { return player->currentFrame() != held; }));
    }
}

TEST_F(FlashPlayerTest, FramesThatChangeNothingAreNotDrawn)
{
    // The picture changes at frames 10 and 13 alone; frame 20 loops to a frame that looks alike.
    player->setMovie(
        write(QStringLiteral("m.swf"), movieText(R"({"rect": [0, 0, 10, 10], "fill": "#ff0000",
                                         "from": 10, "to": 12})",
                                                 R"(, "frameRate": 60)")));
    showHost();
    // Three paints of frame 13 take the movie past its end and back to the start, so a needless
    // paint at the wrap would be in the list by now.
    ASSERT_TRUE(waitUntil([&] { return player->painted.count(13) >= 3; }));
    // The first frame is drawn when the window shows, unless it showed late.
    QSet<int> drawn(player->painted.begin(), player->painted.end());
    drawn.remove(0);
    EXPECT_EQ(drawn, QSet<int>({10, 13}));

    // A movie that never changes waits for nothing.
    player->setMovie(write(QStringLiteral("still.swf"), movieText("", R"(, "frameRate": 60)")));
    // Playing is the setting and advancing is the running timer. A looping movie that never
    // changes keeps the first without needing the second, unlike one that must still run to its
    // last frame.
    EXPECT_TRUE(player->isPlaying());
    EXPECT_FALSE(player->isAdvancing());
}

TEST_F(FlashPlayerTest, AButtonStateIsDrawnOnlyWhenItChangesThePicture)
{
    struct Case
    {
        const char *items;
        bool drawn;
    };
    const QList<Case> cases = {
        {R"({"rect": [0, 0, 10, 10], "fill": "#ff0000"})", false},
        {R"({"rect": [0, 0, 10, 10], "fill": "#ff0000", "states": ["over"]})", true},
    };
    showHost();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.items);
        player->setMovie(write(QStringLiteral("m.swf"), movieText(c.items)));
        // Showing the window may have brought the pointer in already.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(player, &leave);
        // The enter event below has to cause a real change of state, so each case must begin in
        // the up state.
        ASSERT_EQ(player->buttonState(), State::Up);
        // Paints caused by loading the movie and by the leave event must be finished before the
        // list is cleared, or they would be counted against the enter event.
        settle();
        player->painted.clear();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(player, &enter);
        ASSERT_EQ(player->buttonState(), State::Over);
        // An absent paint cannot be waited for directly. Once the marker has been drawn, a paint
        // requested by the enter event would have happened too, so a count of zero is reliable.
        settle();
        EXPECT_EQ(player->painted.size(), c.drawn ? 1 : 0);
    }
}

TEST_F(FlashPlayerTest, TheKeptStillLayerAndTheMovingItemsMakeTheWholeFrame)
{
    // Blue lies still under a red square that moves in from the right and a green corner that
    // lies still above it; the player shows each frame as the movie draws it.
    const QString path = write(QStringLiteral("m.swf"),
                               R"({"movie": 1, "stage": [100, 100], "frameCount": 11,
                                   "frameRate": 60,
                                   "items": [{"rect": [0, 0, 100, 100], "fill": "#0000ff"},
                                             {"rect": [0, 0, 50, 50], "fill": "#ff0000",
                                              "enter": {"frames": 10, "offset": [50, 0]}},
                                             {"rect": [0, 0, 10, 10], "fill": "#00ff00"}]})");
    // A second copy of the movie serves as the reference, drawn in one go without the player's
    // kept layer. The stage and the player are both 100 by 100, so no scaling gets in the way of
    // an exact comparison.
    const FlashMovie movie = FlashMovie::load(path);
    player->setWindowMode(FlashPlayer::WindowMode::Transparent);
    player->setMovie(path);
    const auto shown = [&] {
        // Brings the grabbed picture to the format renderFrame uses, so that the two images can be
        // compared directly.
        return player->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    };
    EXPECT_EQ(shown(), renderFrame(movie, 0, State::Up));
    showHost();
    // Two points of the slide: the red square is 35 pixels from its place at frame 3 and 10 pixels
    // from it at frame 8.
    for (int frame : {3, 8}) {
        ASSERT_TRUE(waitUntil([&] { return player->currentFrame() >= frame; }));
        SCOPED_TRACE(player->currentFrame());
        // Uses the player's current frame because the wait may end later than the one asked for.
        // No events run between the grab and the drawing, so the frame cannot move on in between.
        EXPECT_EQ(shown(), renderFrame(movie, player->currentFrame(), State::Up));
    }
}

TEST_F(FlashPlayerTest, MouseEventsSendTheMoviesCommands)
{
    // Keeps the right click at the end from opening a menu.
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
        // Whether the pointer enters or leaves during a click depends on where it was before, so
        // those two commands are left out here and have a test of their own.
        sent.removeIf([](const QStringList &c) { return c[0] == "in" || c[0] == "out"; });
        spy.clear();
        return sent;
    };

    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(pressAndRelease(), QList<QStringList>({{"down", "1"}, {"go", "there"}}));

    // Let go outside the player: no release.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(player->buttonState(), State::Down);
    // Qt keeps sending mouse events to the widget that was pressed until the button is let go. The
    // player therefore hears of this release although (150, 150) is outside it, and must judge the
    // position itself.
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
    // Sent straight to the player, so the result depends neither on the real pointer nor on a
    // visible window.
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
    // The folder exists but nothing was written to it, so only the file is missing.
    player->setMovie(dir.filePath(QStringLiteral("button.swf")));
    EXPECT_FALSE(player->isLoaded());
    showHost();
    QSignalSpy spy(player, &FlashPlayer::FSCommand);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(spy.isEmpty());
    // The point lies inside the player, so red here means that it let the host show through.
    EXPECT_EQ(host.grab().toImage().pixelColor(50, 50), QColor(Qt::red));
}

TEST_F(FlashPlayerTest, WindowModeDecidesWhatShowsWhereTheMovieDrawsNothing)
{
    // The movie has a background and no items, so the colour at any point of the stage is decided
    // by the window mode alone.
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
    // The stage of 100 by 50 could grow 2 times in width and 4 times in height. ShowAll takes the
    // smaller factor, giving 200 by 100 with 50 left above and below. NoScale keeps the size and
    // centres it: (200 - 100) / 2 is 50 and (200 - 50) / 2 is 75.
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
    // Without the scale9 margins, keeping proportions would give a square of 40 by 40; with them
    // the stage fills the whole player.
    EXPECT_EQ(player->stageRect(), QRectF(0, 0, 100, 40));
    const QImage shown = host.grab().toImage();
    EXPECT_EQ(shown.pixelColor(4, 4), QColor(Qt::green));
    // This pixel tells the two kinds of stretching apart. Plain stretching by 5 and 2 would make
    // the green corner 25 by 10 and cover (20, 7), while a kept corner ends after 5 pixels each
    // way.
    EXPECT_EQ(shown.pixelColor(20, 7), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(50, 20), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(98, 38), QColor(Qt::blue));
    // Column 150 is beyond the player's width of 100, so the stretched movie must not reach it.
    EXPECT_EQ(shown.pixelColor(150, 20), QColor(Qt::red));
}

TEST_F(FlashPlayerTest, TheContextMenuFollowsItsSetting)
{
    player->setMovie(write(QStringLiteral("m.swf"), movieText("")));
    // Made without a parent widget, so the test owns the menu and has to delete it.
    std::unique_ptr<QMenu> menu(player->createContextMenu(nullptr));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            entries << action->text();
    }
    EXPECT_EQ(entries, QStringList({"Play", "Loop", "Rewind"}));
    // "Play" works as a switch: the player is playing at this point, so choosing the entry stops
    // it.
    menu->actions().first()->trigger();
    EXPECT_FALSE(player->isPlaying());

    player->setMenu(false);
    // With the menu turned off there is no menu object at all, so callers have to expect a null
    // pointer.
    EXPECT_EQ(player->createContextMenu(nullptr), nullptr);
}
