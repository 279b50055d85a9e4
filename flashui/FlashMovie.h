#pragma once

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLineF>
#include <QList>
#include <QMargins>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <array>
#include <optional>

class QPainter;

// A movie as the player plays it: a JSON text (whatever its file name ends in) that describes a
// stage, a timeline of frames and the commands its mouse events send.
//
//   {
//     "movie": 1,                        required: the format's version
//     "stage": [width, height],          required: the design size in pixels, 1 to 4096 each
//     "frameRate": 12,                   frames per second, 1 to 60 (12)
//     "frameCount": 1,                   1 to 10000 (1); frames are numbered from 0
//     "background": "#ffffff",           painted in window mode Window (white)
//     "scale9": [left, top, right, bottom],
//                                        optional insets: the movie then covers the player's
//                                        whole area whatever the scale mode, its corners keep
//                                        their size, its edges and middle stretch
//     "items": [ ... ],                  drawn in order, the first lowest
//     "events": [ {"on": "release", "command": "click", "argument": ""} ]
//   }
//
// An item has one kind key:
//   "rect": [x, y, w, h], "radius": r  |  "ellipse": [x, y, w, h]
//       with "fill" (a colour, or {"linear": [x1, y1, x2, y2], "stops": [[0, colour], ...]}),
//       "stroke" (a colour) and "strokeWidth" (1)
//   "line": [x1, y1, x2, y2] with "stroke" and "strokeWidth"
//   "text": "...", "at": [x, y] (top left), "size" (pixels, 12), "bold" (false),
//       "color" ("#000000"), "font" (a family; the application's by default)
//   "image": "name.png" (a file in the movie's own folder), "at": [x, y]
// and any of: "from" and "to" (the frames it shows in, inclusive; the whole timeline),
// "states" (a list of "up", "over", "down": the button states it shows in; all),
// "opacity" (0 to 1; 1), "enter" and "exit" ({"frames": n, "opacity": o, "offset": [dx, dy]}:
// over its first or last n frames the item goes from or to that opacity and offset).
//
// Colours are "#rrggbb" or "#rrggbbaa". Events are "press", "release" (the left button let go
// over the player after it was pressed there), "rollOver" and "rollOut". A value of the wrong
// kind or out of range makes the whole file unreadable; keys the format does not know are
// ignored. A picture that cannot be read draws nothing.
class FlashMovie
{
public:
    enum class ButtonState
    {
        Up,
        Over,
        Down
    };
    enum class MouseEvent
    {
        Press,
        Release,
        RollOver,
        RollOut
    };

    struct Command
    {
        QString command;
        QString argument;
        bool operator==(const Command &) const = default;
    };

    // The items to draw: the leading ones that look the same in every frame of a button state
    // (drawn once and kept by a player), the rest, or all.
    enum class Layer
    {
        Still,
        Moving,
        All
    };

    static constexpr qint64 MaxFileSize = 1 << 20;

    // A null movie when the file is missing, too large or unreadable.
    static FlashMovie load(const QString &path);
    // Pictures are looked up in folder.
    static FlashMovie parse(const QByteArray &text, const QString &folder);

    bool isNull() const { return m_frameCount == 0; }
    QSize stageSize() const { return m_stage; }
    int frameRate() const { return m_frameRate; }
    int frameCount() const { return m_frameCount; }
    QColor background() const { return m_background; }
    std::optional<QMargins> scale9() const { return m_scale9; }
    QList<Command> commands(MouseEvent event) const;

    // Draws one frame in stage coordinates.
    void render(QPainter &painter, int frame, ButtonState state, Layer layer = Layer::All) const;
    // Whether two frames draw the same picture.
    bool looksAlike(int frame, ButtonState state, int otherFrame, ButtonState otherState) const;
    // The first frame after frame, in playing order (on from the first frame again when looping),
    // that draws a different picture; -1 when none does.
    int nextChange(int frame, ButtonState state, bool loop) const;
    // Whether the moving layer draws anything in that state.
    bool hasMoving(ButtonState state) const;

private:
    struct Tween
    {
        int frames = 0;
        double opacity = 1;
        QPointF offset;
    };

    struct Item
    {
        enum class Kind
        {
            Rect,
            Ellipse,
            Line,
            Text,
            Image
        };
        Kind kind = Kind::Rect;
        QRectF rect;
        QLineF line;
        double radius = 0;
        QBrush fill = Qt::NoBrush;
        QPen stroke = Qt::NoPen;
        QString text;
        QFont font;
        QColor color = Qt::black;
        QImage image;
        int from = 0;
        int to = 0;
        int states = 0; // bit per ButtonState
        double opacity = 1;
        std::optional<Tween> enter;
        std::optional<Tween> exit;
    };

    struct Event
    {
        MouseEvent on;
        Command command;
    };

    // How an item shows in one frame; an item not drawn has the default look.
    struct Look
    {
        bool drawn = false;
        double opacity = 1;
        QPointF offset;
        bool operator==(const Look &) const = default;
    };

    static Look look(const Item &item, int frame, ButtonState state);
    void findStillItems();

    friend class MovieReader;

    QSize m_stage;
    int m_frameRate = 12;
    int m_frameCount = 0;
    QColor m_background = Qt::white;
    std::optional<QMargins> m_scale9;
    QList<Item> m_items;
    QList<Event> m_events;
    // Per button state, how many leading items make the still layer.
    std::array<qsizetype, 3> m_stillItems{};
};
