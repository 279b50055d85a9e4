/*
 * Reads a movie written as JSON and paints single frames of it. load and parse hand the text to a
 * MovieReader, which returns a filled FlashMovie, or an empty one if a value is wrong. After that
 * the work rests on look(), which tells from the frame and the button state whether and how an
 * item shows: findStillItems, looksAlike and nextChange compare its results, and render paints by
 * them. Items are painted in list order, later ones on top. No current frame is kept here; the
 * caller passes it in.
 */
#include "FlashMovie.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <cctype>

namespace {

constexpr int MaxStageSide = 4096;
constexpr int MaxFrameRate = 60;
// This also bounds the work of findStillItems, which may look at an item in every frame.
constexpr int MaxFrameCount = 10000;

// One bit per state for Item::states. The enumerators must run from 0 to 2, because AllStates has
// three bits and m_stillItems is indexed by the same numbers.
int stateBit(FlashMovie::ButtonState state)
{
    return 1 << int(state);
}

constexpr int AllStates = 0b111;

} // namespace

// Reads one movie text; the first wrong value makes the whole text unreadable.
class MovieReader
{
public:
    explicit MovieReader(QString folder) : m_folder(std::move(folder)) {}

    // Once the stage is known, an error no longer stops the reading: fail() only clears m_ok, the
    // helpers return usable fallbacks, and the test near the end throws the half-read movie away.
    FlashMovie read(const QByteArray &text)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {};
        const QJsonObject root = document.object();
        // The mark must be the number 1; the text "1" or a missing key is refused.
        if (root.value(QLatin1String("movie")) != QJsonValue(1))
            return {};

        FlashMovie movie;
        const QList<double> stage = numbers(root.value(QLatin1String("stage")), 2);
        if (m_ok && (!whole(stage[0], 1, MaxStageSide) || !whole(stage[1], 1, MaxStageSide)))
            fail();
        // The stage has no fallback, unlike the settings below, so nothing more is read without
        // it.
        if (!m_ok)
            return {};
        movie.m_stage = QSize(int(stage[0]), int(stage[1]));
        movie.m_frameRate = integer(root, "frameRate", 12, 1, MaxFrameRate);
        // Read before the items, whose frame ranges are checked against it.
        movie.m_frameCount = integer(root, "frameCount", 1, 1, MaxFrameCount);
        if (root.contains(QLatin1String("background")))
            movie.m_background = colour(root.value(QLatin1String("background")));
        if (root.contains(QLatin1String("scale9"))) {
            const QList<double> insets = numbers(root.value(QLatin1String("scale9")), 4);
            for (double inset : insets) {
                if (!whole(inset, 0, MaxStageSide))
                    fail();
            }
            // Insets are turned into int only after they passed the test above. Their order is
            // left, top, right, bottom.
            if (m_ok) {
                const QMargins margins{int(insets[0]), int(insets[1]), int(insets[2]),
                                       int(insets[3])};
                // Opposite insets must leave something between them: on a stage 100 wide, 60 and
                // 39 pass, 60 and 40 fail.
                if (margins.left() + margins.right() >= movie.m_stage.width() ||
                    margins.top() + margins.bottom() >= movie.m_stage.height())
                    fail();
                movie.m_scale9 = margins;
            }
        }
        for (const QJsonValue &value : array(root, "items"))
            movie.m_items.append(item(value, movie.m_frameCount));
        for (const QJsonValue &value : array(root, "events"))
            movie.m_events.append(event(value));
        if (!m_ok)
            return {};
        // Needs the finished item list and the frame count; render and hasMoving use what it
        // stores.
        movie.findStillItems();
        return movie;
    }

private:
    // Nothing sets m_ok back to true, so a reader serves one text only.
    void fail() { m_ok = false; }

    static bool whole(double value, int low, int high)
    {
        return value == double(qint64(value)) && value >= low && value <= high;
    }

    // A missing key counts as an empty list. A value of another type is an error, and toArray()
    // then gives an empty array, so callers can loop over the result in either case.
    QJsonArray array(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return {};
        if (!value.isArray())
            fail();
        return value.toArray();
    }

    // The result has count entries even after an error, so callers index it without a check.
    QList<double> numbers(const QJsonValue &value, int count)
    {
        QList<double> result(count, 0.0);
        const QJsonArray list = value.toArray();
        if (!value.isArray() || list.size() != count) {
            fail();
            return result;
        }
        for (int i = 0; i < count; ++i) {
            if (!list[i].isDouble())
                fail();
            result[i] = list[i].toDouble();
        }
        return result;
    }

    // A missing key gives the fallback untested; a value that is present must lie between low and
    // high, both included.
    double number(const QJsonObject &object, const char *key, double fallback, double low,
                  double high)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return fallback;
        if (!value.isDouble() || value.toDouble() < low || value.toDouble() > high) {
            fail();
            return fallback;
        }
        return value.toDouble();
    }

    int integer(const QJsonObject &object, const char *key, int fallback, int low, int high)
    {
        const double value = number(object, key, fallback, low, high);
        // number() has already limited the range, so the value fits an int; what is left to refuse
        // is a fraction such as 12.5.
        if (!whole(value, low, high)) {
            fail();
            return fallback;
        }
        return int(value);
    }

    // A missing key means false; 0, 1 or the text "true" are errors.
    bool flag(const QJsonObject &object, const char *key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return false;
        if (!value.isBool())
            fail();
        return value.toBool();
    }

    // A missing key is an error here too, so callers test for an optional key first.
    QString text(const QJsonValue &value)
    {
        if (!value.isString())
            fail();
        return value.toString();
    }

    // Takes "#rrggbb", which is opaque, or "#rrggbbaa" with the alpha last, unlike QColor's own
    // "#AARRGGBB" names: "#ff000080" is red with an alpha of 128.
    QColor colour(const QJsonValue &value)
    {
        const QString name = text(value);
        // The digits are checked one by one because toUInt in base 16 would also take a prefix, as
        // in "#0x12ab". The test for less than 128 keeps the argument within what isxdigit
        // accepts.
        bool shape = name.startsWith(QLatin1Char('#')) && (name.size() == 7 || name.size() == 9);
        for (qsizetype i = 1; shape && i < name.size(); ++i)
            shape = name[i].unicode() < 128 && std::isxdigit(name[i].unicode());
        bool ok = shape;
        const uint rgba = shape ? name.mid(1).toUInt(&ok, 16) : 0;
        if (!ok) {
            fail();
            return {};
        }
        if (name.size() == 7)
            return QColor::fromRgb(QRgb(0xff000000 | rgba));
        return QColor(int(rgba >> 24), int(rgba >> 16) & 0xff, int(rgba >> 8) & 0xff,
                      int(rgba & 0xff));
    }

    // A value that is not an object is read as a plain colour. The ends of a gradient use the same
    // coordinates as the item's shape and move with it when render translates the painter.
    QBrush brush(const QJsonValue &value)
    {
        if (!value.isObject())
            return QBrush(colour(value));
        const QJsonObject object = value.toObject();
        const QList<double> ends = numbers(object.value(QLatin1String("linear")), 4);
        QLinearGradient gradient(ends[0], ends[1], ends[2], ends[3]);
        const QJsonArray stops = array(object, "stops");
        if (stops.isEmpty())
            fail();
        for (const QJsonValue &stop : stops) {
            const QJsonArray pair = stop.toArray();
            // The whole shape of the pair is tested before use, and a bad stop is skipped, so
            // pair[1] is read only when it exists. Positions run from 0 to 1, as QGradient
            // demands.
            if (!stop.isArray() || pair.size() != 2 || !pair[0].isDouble() ||
                pair[0].toDouble() < 0 || pair[0].toDouble() > 1) {
                fail();
                continue;
            }
            gradient.setColorAt(pair[0].toDouble(), colour(pair[1]));
        }
        return QBrush(gradient);
    }

    // Reads "enter" or "exit". Without an opacity of its own the tween takes the one passed in, so
    // it only moves the item. It lasts at least one frame, because look() divides by frames.
    std::optional<FlashMovie::Tween> tween(const QJsonObject &object, const char *key,
                                           double opacity)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return std::nullopt;
        if (!value.isObject()) {
            fail();
            return std::nullopt;
        }
        const QJsonObject fields = value.toObject();
        FlashMovie::Tween result;
        result.frames = integer(fields, "frames", 1, 1, MaxFrameCount);
        result.opacity = number(fields, "opacity", opacity, 0, 1);
        if (fields.contains(QLatin1String("offset"))) {
            const QList<double> offset = numbers(fields.value(QLatin1String("offset")), 2);
            result.offset = QPointF(offset[0], offset[1]);
        }
        return result;
    }

    QImage picture(const QString &name)
    {
        // A bare file name: a movie never reaches outside its own folder.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
            name.startsWith(QLatin1Char('.'))) {
            fail();
            return {};
        }
        // A file that cannot be read gives a null image but no error: the movie stays readable and
        // the item draws nothing.
        return QImage(QDir(m_folder).filePath(name));
    }

    FlashMovie::Item item(const QJsonValue &value, int frameCount)
    {
        using Kind = FlashMovie::Item::Kind;
        FlashMovie::Item item;
        if (!value.isObject()) {
            fail();
            return item;
        }
        const QJsonObject object = value.toObject();
        const auto has = [&](const char *key) { return object.contains(QLatin1String(key)); };
        const auto rectangle = [&](const char *key) {
            const QList<double> r = numbers(object.value(QLatin1String(key)), 4);
            return QRectF(r[0], r[1], r[2], r[3]);
        };
        const auto at = [&]() {
            const QList<double> p = numbers(object.value(QLatin1String("at")), 2);
            return QPointF(p[0], p[1]);
        };

        // The first of these keys that is present decides the kind, so an item with both "rect"
        // and "text" is a rectangle and its text is ignored.
        if (has("rect")) {
            item.kind = Kind::Rect;
            item.rect = rectangle("rect");
            item.radius = number(object, "radius", 0, 0, MaxStageSide);
        } else if (has("ellipse")) {
            item.kind = Kind::Ellipse;
            item.rect = rectangle("ellipse");
        } else if (has("line")) {
            item.kind = Kind::Line;
            const QList<double> l = numbers(object.value(QLatin1String("line")), 4);
            item.line = QLineF(l[0], l[1], l[2], l[3]);
        } else if (has("text")) {
            item.kind = Kind::Text;
            item.text = text(object.value(QLatin1String("text")));
            // For texts and images only the top left corner of rect is used.
            item.rect.moveTopLeft(at());
            item.font = QFont(has("font") ? text(object.value(QLatin1String("font")))
                                          : QGuiApplication::font().family());
            // Set in pixels and not in points, so that the text keeps its proportion to the stage
            // at any screen resolution.
            item.font.setPixelSize(integer(object, "size", 12, 1, 512));
            item.font.setBold(flag(object, "bold"));
            if (has("color"))
                item.color = colour(object.value(QLatin1String("color")));
        } else if (has("image")) {
            item.kind = Kind::Image;
            item.image = picture(text(object.value(QLatin1String("image"))));
            item.rect.moveTopLeft(at());
        } else {
            fail();
        }

        if (has("fill"))
            item.fill = brush(object.value(QLatin1String("fill")));
        if (has("stroke")) {
            // With a width of 0 Qt draws a cosmetic pen, one pixel wide at any scale.
            item.stroke = QPen(colour(object.value(QLatin1String("stroke"))),
                               number(object, "strokeWidth", 1, 0, MaxStageSide));
        } else if (item.kind == Kind::Line) {
            // A line shows only through its pen, so it gets a black one when "stroke" is missing.
            item.stroke = QPen(Qt::black, number(object, "strokeWidth", 1, 0, MaxStageSide));
        }

        // Both ends are included. Without them the item lasts the whole movie; equal values show
        // it for a single frame.
        item.from = integer(object, "from", 0, 0, frameCount - 1);
        item.to = integer(object, "to", frameCount - 1, 0, frameCount - 1);
        if (item.from > item.to)
            fail();
        // With the key present the mask starts empty, so an empty list makes an item that shows in
        // no state.
        item.states = has("states") ? 0 : AllStates;
        for (const QJsonValue &state : array(object, "states")) {
            const QString name = text(state);
            if (name == QLatin1String("up"))
                item.states |= stateBit(FlashMovie::ButtonState::Up);
            else if (name == QLatin1String("over"))
                item.states |= stateBit(FlashMovie::ButtonState::Over);
            else if (name == QLatin1String("down"))
                item.states |= stateBit(FlashMovie::ButtonState::Down);
            else
                fail();
        }
        // Read before the tweens, which fall back on it.
        item.opacity = number(object, "opacity", 1, 0, 1);
        item.enter = tween(object, "enter", item.opacity);
        item.exit = tween(object, "exit", item.opacity);
        return item;
    }

    // "on" and "command" are required; "argument" may be missing.
    FlashMovie::Event event(const QJsonValue &value)
    {
        FlashMovie::Event result{FlashMovie::MouseEvent::Release, {}};
        const QJsonObject object = value.toObject();
        if (!value.isObject()) {
            fail();
            return result;
        }
        const QString on = text(object.value(QLatin1String("on")));
        if (on == QLatin1String("press"))
            result.on = FlashMovie::MouseEvent::Press;
        else if (on == QLatin1String("release"))
            result.on = FlashMovie::MouseEvent::Release;
        else if (on == QLatin1String("rollOver"))
            result.on = FlashMovie::MouseEvent::RollOver;
        else if (on == QLatin1String("rollOut"))
            result.on = FlashMovie::MouseEvent::RollOut;
        else
            fail();
        result.command.command = text(object.value(QLatin1String("command")));
        if (object.contains(QLatin1String("argument")))
            result.command.argument = text(object.value(QLatin1String("argument")));
        return result;
    }

    QString m_folder;
    bool m_ok = true;
};

FlashMovie FlashMovie::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileSize)
        return {};
    // One byte more than allowed is asked for, so a file that grew after the size test is still
    // refused by parse(). The folder of the file is where its pictures are looked up.
    return parse(file.read(MaxFileSize + 1), QFileInfo(path).absolutePath());
}

FlashMovie FlashMovie::parse(const QByteArray &text, const QString &folder)
{
    // Tested here as well, for texts that do not come through load().
    if (text.size() > MaxFileSize)
        return {};
    return MovieReader(folder).read(text);
}

// Gives the commands in the order of the movie; one mouse event can have several or none.
QList<FlashMovie::Command> FlashMovie::commands(MouseEvent event) const
{
    QList<Command> result;
    for (const Event &entry : m_events) {
        if (entry.on == event)
            result.append(entry.command);
    }
    return result;
}

// The look depends on nothing but the arguments, which is what lets frames be compared without
// painting them. Outside its frames or states an item gets the empty look, which counts as not
// drawn.
FlashMovie::Look FlashMovie::look(const Item &item, int frame, ButtonState state)
{
    if (frame < item.from || frame > item.to || !(item.states & stateBit(state)))
        return {};
    Look look{true, item.opacity, {}};
    if (item.enter && frame < item.from + item.enter->frames) {
        // The item starts with the full tween look and reaches its own just after the last tween
        // frame. With 4 frames, an offset of 8 and a start at frame 0, the offset is 8, 6, 4, 2
        // and then 0 in frame 4.
        const double t = double(frame - item.from) / item.enter->frames;
        look.opacity = item.enter->opacity + (look.opacity - item.enter->opacity) * t;
        look.offset += item.enter->offset * (1 - t);
    }
    if (item.exit && frame > item.to - item.exit->frames) {
        // This runs the other way and ends on the item's last frame: with to at 9 and 4 frames,
        // frames 6 to 9 give 0.25, 0.5, 0.75 and 1. It starts from the opacity left by the enter
        // tween and adds to its offset, so the two may overlap.
        const double t = double(frame - (item.to - item.exit->frames)) / item.exit->frames;
        look.opacity += (item.exit->opacity - look.opacity) * t;
        look.offset += item.exit->offset * t;
    }
    // An invisible item gets the same empty look whatever its offset, so moving unseen does not
    // count as a change.
    if (look.opacity <= 0)
        return {};
    return look;
}

// Counts, for each state, the items from the bottom up that look the same in every frame. It stops
// at the first one that changes, because the items above must be painted after it: still, moving,
// still gives 1, not 2.
void FlashMovie::findStillItems()
{
    for (const ButtonState state : {ButtonState::Up, ButtonState::Over, ButtonState::Down}) {
        qsizetype still = 0;
        for (; still < m_items.size(); ++still) {
            const Look first = look(m_items[still], 0, state);
            bool same = true;
            for (int frame = 1; same && frame < m_frameCount; ++frame)
                same = look(m_items[still], frame, state) == first;
            if (!same)
                break;
        }
        m_stillItems[size_t(state)] = still;
    }
}

// True when each item has the same look in both cases, so that painting either gives the same
// picture.
bool FlashMovie::looksAlike(int frame, ButtonState state, int otherFrame,
                            ButtonState otherState) const
{
    for (const Item &item : m_items) {
        if (look(item, frame, state) != look(item, otherFrame, otherState))
            return false;
    }
    return true;
}

// Finds the next frame that differs from the given one, so the frames between need no painting; -1
// means that none does. The frame must lie within the movie.
int FlashMovie::nextChange(int frame, ButtonState state, bool loop) const
{
    // In a movie of 10 frames, frame 8 with loop tries 9, 0, 1 and on to 7; without loop it tries
    // only 9.
    const int steps = loop ? m_frameCount - 1 : m_frameCount - 1 - frame;
    for (int step = 1; step <= steps; ++step) {
        const int next = (frame + step) % m_frameCount;
        if (!looksAlike(frame, state, next, state))
            return next;
    }
    return -1;
}

bool FlashMovie::hasMoving(ButtonState state) const
{
    return m_stillItems[size_t(state)] < m_items.size();
}

// Still and Moving split the list at the count from findStillItems, so painting one after the
// other gives the same order as painting all. The still part depends on the state but not on the
// frame.
void FlashMovie::render(QPainter &painter, int frame, ButtonState state, Layer layer) const
{
    const qsizetype still = m_stillItems[size_t(state)];
    const qsizetype first = layer == Layer::Moving ? still : 0;
    const qsizetype end = layer == Layer::Still ? still : m_items.size();
    for (qsizetype index = first; index < end; ++index) {
        const Item &item = m_items[index];
        const Look shown = look(item, frame, state);
        if (!shown.drawn)
            continue;

        painter.save();
        // Multiplied with the painter's own opacity, so a fade set by the caller keeps its effect.
        // The save and restore around each item stop its opacity and offset from adding up with
        // those of the next.
        painter.setOpacity(painter.opacity() * shown.opacity);
        painter.translate(shown.offset);
        painter.setPen(item.stroke);
        painter.setBrush(item.fill);
        switch (item.kind) {
        case Item::Kind::Rect:
            if (item.radius > 0)
                painter.drawRoundedRect(item.rect, item.radius, item.radius);
            else
                painter.drawRect(item.rect);
            break;
        case Item::Kind::Ellipse:
            painter.drawEllipse(item.rect);
            break;
        case Item::Kind::Line:
            painter.drawLine(item.line);
            break;
        case Item::Kind::Text:
            painter.setFont(item.font);
            // Text is drawn with the pen, so its colour replaces the stroke set above.
            painter.setPen(item.color);
            // The box only fixes the top left corner; it is as large as the largest stage, and
            // without a wrap flag the text is not broken to fit.
            painter.drawText(QRectF(item.rect.topLeft(), QSizeF(MaxStageSide, MaxStageSide)),
                             Qt::AlignLeft | Qt::AlignTop, item.text);
            break;
        case Item::Kind::Image:
            // Drawn at its own size from the corner, without scaling.
            painter.drawImage(item.rect.topLeft(), item.image);
            break;
        }
        painter.restore();
    }
}
