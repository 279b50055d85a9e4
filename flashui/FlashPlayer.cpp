/*
 * Plays a frame timeline inside a widget and turns mouse input into button states and command
 * signals. Changes to the movie, playing, looping or button state end in schedule(), which arms
 * one single-shot timer for the next frame that looks different; its timeout runs advance(), which
 * shows that frame and schedules again. Painting combines a cached image of the unchanging items
 * with the moving ones drawn fresh. Setters that alter the drawing without changing the cache's
 * own keys (size, pixel ratio, button state) must go through redraw() to drop it.
 */
#include "FlashPlayer.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <array>

FlashPlayer::FlashPlayer(QWidget *parent) : QWidget(parent)
{
    setWindowMode(m_windowMode);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &FlashPlayer::advance);
}

FlashPlayer::~FlashPlayer() = default;

void FlashPlayer::setMovie(const QString &path)
{
    m_path = path;
    m_movie = FlashMovie::load(path);
    m_frame = 0;
    // schedule() leaves a running wait alone when its target frame number matches, so without this
    // stop the new movie could inherit the remainder of the old one's wait.
    m_timer.stop();
    redraw();
    schedule();
}

void FlashPlayer::setWindowMode(WindowMode mode)
{
    m_windowMode = mode;
    // The attribute tells Qt that paintEvent covers every pixel, so nothing beneath is drawn
    // first. That holds only in Window mode, where the whole rectangle is filled even without a
    // movie.
    setAttribute(Qt::WA_OpaquePaintEvent, mode == WindowMode::Window);
    redraw();
}

void FlashPlayer::setPlaying(bool on)
{
    m_playing = on;
    schedule();
}

void FlashPlayer::setLoop(bool on)
{
    m_loop = on;
    schedule();
}

void FlashPlayer::setQuality(Quality quality)
{
    m_quality = quality;
    redraw();
}

void FlashPlayer::setScaleMode(ScaleMode mode)
{
    m_scaleMode = mode;
    redraw();
}

// Stops the timer first so that frame 0 gets its full wait. The playing flag stays as it was, so a
// stopped movie shows its first frame and remains there.
void FlashPlayer::rewind()
{
    m_timer.stop();
    showFrame(0, m_state);
    schedule();
}

QRectF FlashPlayer::stageRect() const
{
    const QSizeF area = size();
    const QSizeF stage = m_movie.stageSize();
    if (m_movie.isNull() || m_movie.scale9() || m_scaleMode == ScaleMode::ExactFit)
        return QRectF(QPointF(0, 0), area);
    // With ShowAll, a 200x100 stage in a 400x400 area becomes 400x200 at (0, 100). With NoScale, a
    // stage larger than the area gets a negative offset, and toStage() clips what sticks out.
    QSizeF shown = stage;
    if (m_scaleMode == ScaleMode::ShowAll)
        shown = stage.scaled(area, Qt::KeepAspectRatio);
    return QRectF(QPointF((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2),
                  shown);
}

// The check marks and enabled states are a snapshot taken here, so the menu is built anew for each
// use. Setting them does not run the handlers, which react only to a triggered action.
QMenu *FlashPlayer::createContextMenu(QWidget *parent)
{
    if (!m_menu)
        return nullptr;
    auto *menu = new QMenu(parent);
    const bool animated = m_movie.frameCount() > 1;
    QAction *play = menu->addAction(tr("Play"), this, [this](bool on) { setPlaying(on); });
    play->setCheckable(true);
    play->setChecked(m_playing);
    play->setEnabled(animated);
    QAction *loop = menu->addAction(tr("Loop"), this, [this](bool on) { setLoop(on); });
    loop->setCheckable(true);
    loop->setChecked(m_loop);
    menu->addSeparator();
    menu->addAction(tr("Rewind"), this, &FlashPlayer::rewind)->setEnabled(animated);
    return menu;
}

void FlashPlayer::advance()
{
    showFrame(m_nextFrame, m_state);
    schedule();
}

void FlashPlayer::schedule()
{
    const int count = m_movie.frameCount();
    if (!m_playing || !m_onScreen || count < 2) {
        m_timer.stop();
        return;
    }
    // The search depends on the button state as well as the frame, which is why setState() has to
    // reschedule.
    int next = m_movie.nextChange(m_frame, m_state, m_loop);
    // Without looping the rest is waited out, and playing stops on the last frame.
    if (next < 0 && !m_loop)
        next = count - 1;
    // Reached only on the last frame without looping. When looping finds no different frame, next
    // stays -1: the timer stops but playing remains on, so a later state change can start it
    // again.
    if (next == m_frame)
        m_playing = false;
    if (next < 0 || next == m_frame) {
        m_timer.stop();
        return;
    }
    // A wait under way goes on when the same frame is still the next change.
    if (m_timer.isActive() && next == m_nextFrame)
        return;
    m_nextFrame = next;
    // A smaller next means the timeline wraps: from frame 8 of 10 to frame 2 is 2 + 10 - 8 = 4
    // steps. At 12 frames per second a step rounds to 83 ms, giving a wait of 332 ms.
    const int steps = next > m_frame ? next - m_frame : next + count - m_frame;
    m_timer.start(steps * qRound(1000.0 / m_movie.frameRate()));
}

void FlashPlayer::showFrame(int frame, FlashMovie::ButtonState state)
{
    // The comparison needs the old frame and state, so it must come before they are overwritten.
    const bool alike = m_movie.looksAlike(m_frame, m_state, frame, state);
    m_frame = frame;
    m_state = state;
    if (!alike)
        update();
}

void FlashPlayer::setState(FlashMovie::ButtonState state)
{
    if (m_state == state)
        return;
    showFrame(m_frame, state);
    schedule();
}

bool FlashPlayer::send(FlashMovie::MouseEvent event)
{
    // A receiver may delete the player during the emit, after which no member may be touched. The
    // handlers therefore call send() as their last step, with flags and state already updated.
    const QPointer<FlashPlayer> alive(this);
    for (const FlashMovie::Command &command : m_movie.commands(event)) {
        emit FSCommand(command.command, command.argument);
        if (!alive)
            return false;
    }
    return true;
}

void FlashPlayer::setRenderHints(QPainter &painter) const
{
    const bool high = m_quality == Quality::High;
    painter.setRenderHint(QPainter::Antialiasing, high);
    painter.setRenderHint(QPainter::TextAntialiasing, high);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, high);
}

void FlashPlayer::redraw()
{
    m_still = QImage();
    update();
}

// The cache is keyed on pixel size, device pixel ratio and button state. The frame is left out
// because these items look the same in every frame of a state.
const QImage &FlashPlayer::stillLayer()
{
    const qreal ratio = devicePixelRatioF();
    const std::optional<QMargins> insets = m_movie.scale9();
    const QSize size = (insets ? m_movie.stageSize() : this->size()) * ratio;
    if (!m_still.isNull() && m_still.size() == size && m_still.devicePixelRatio() == ratio &&
        m_stillState == m_state)
        return m_still;
    m_still = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_still.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, and the transparent ground lets the background, or
    // whatever lies beneath the widget, show through.
    m_still.fill(Qt::transparent);
    m_stillState = m_state;
    QPainter painter(&m_still);
    setRenderHints(painter);
    if (!insets)
        toStage(painter);
    m_movie.render(painter, m_frame, m_state, FlashMovie::Layer::Still);
    return m_still;
}

// Needs a loaded movie, since the scale divides by the stage size. The clip is set before the
// transform because the rectangle is in widget coordinates.
void FlashPlayer::toStage(QPainter &painter) const
{
    const QRectF shown = stageRect();
    const QSizeF stage = m_movie.stageSize();
    painter.setClipRect(shown);
    painter.translate(shown.topLeft());
    painter.scale(shown.width() / stage.width(), shown.height() / stage.height());
}

void FlashPlayer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_windowMode == WindowMode::Window)
        painter.fillRect(rect(), m_movie.isNull() ? QColor(Qt::white) : m_movie.background());
    if (m_movie.isNull())
        return;
    setRenderHints(painter);
    if (const std::optional<QMargins> insets = m_movie.scale9()) {
        paintScale9(painter, *insets);
        return;
    }
    // What never moves is drawn once and kept; each frame draws only the rest over it.
    painter.drawImage(QPointF(0, 0), stillLayer());
    if (!m_movie.hasMoving(m_state))
        return;
    toStage(painter);
    m_movie.render(painter, m_frame, m_state, FlashMovie::Layer::Moving);
}

void FlashPlayer::paintScale9(QPainter &painter, const QMargins &insets)
{
    // The frame is drawn at its design size, then cut into nine pieces: the corners keep their
    // size, the edges stretch along their side and the middle both ways.
    const qreal ratio = devicePixelRatioF();
    const QSize stage = m_movie.stageSize();
    QImage image = stillLayer();
    if (m_movie.hasMoving(m_state)) {
        // Moving items go onto a copy, so that the cached layer never picks up one frame's
        // content.
        image = image.copy();
        QPainter frame(&image);
        setRenderHints(frame);
        m_movie.render(frame, m_frame, m_state, FlashMovie::Layer::Moving);
    }
    // Returns the four cut positions along one axis. For a stage 100 wide with insets 10 and 20
    // they are 0, 10, 80, 100; in a player 300 wide they are 0, 10, 280, 300, so the middle
    // stretches from 70 to 270 while both sides keep their size.
    const auto cuts = [](int size, int low, int high) {
        return std::array<double, 4>{0.0, double(low), double(size - high), double(size)};
    };
    const std::array<double, 4> sx = cuts(stage.width(), insets.left(), insets.right());
    const std::array<double, 4> sy = cuts(stage.height(), insets.top(), insets.bottom());
    const std::array<double, 4> tx = cuts(width(), insets.left(), insets.right());
    const std::array<double, 4> ty = cuts(height(), insets.top(), insets.bottom());
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            const QRectF target(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1]));
            // A zero inset gives an empty piece, and a player smaller than its two insets together
            // gives a middle of negative size; neither is drawn.
            if (target.width() <= 0 || target.height() <= 0)
                continue;
            // The source rectangle counts the image's device pixels, while the target is in
            // logical widget coordinates, hence the ratio on this side only.
            const QRectF from(QPointF(sx[column] * ratio, sy[row] * ratio),
                              QPointF(sx[column + 1] * ratio, sy[row + 1] * ratio));
            painter.drawImage(target, image, from);
        }
    }
}

void FlashPlayer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_movie.isNull()) {
        event->ignore();
        return;
    }
    m_pressed = true;
    setState(FlashMovie::ButtonState::Down);
    send(FlashMovie::MouseEvent::Press);
}

void FlashPlayer::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) {
        event->ignore();
        return;
    }
    // While the button is held, enter and leave events are ignored, so the state follows the
    // pointer here: dragging out shows Up, dragging back in shows Down again.
    setState(rect().contains(event->position().toPoint()) ? FlashMovie::ButtonState::Down
                                                          : FlashMovie::ButtonState::Up);
}

void FlashPlayer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    // Letting go outside cancels the click: the state falls back to Up and no Release commands are
    // sent.
    const bool inside = rect().contains(event->position().toPoint());
    setState(inside ? FlashMovie::ButtonState::Over : FlashMovie::ButtonState::Up);
    if (inside)
        send(FlashMovie::MouseEvent::Release);
}

void FlashPlayer::enterEvent(QEnterEvent *)
{
    if (m_pressed)
        return;
    setState(FlashMovie::ButtonState::Over);
    send(FlashMovie::MouseEvent::RollOver);
}

void FlashPlayer::leaveEvent(QEvent *)
{
    if (m_pressed)
        return;
    setState(FlashMovie::ButtonState::Up);
    send(FlashMovie::MouseEvent::RollOut);
}

void FlashPlayer::resizeEvent(QResizeEvent *)
{
    redraw();
}

void FlashPlayer::showEvent(QShowEvent *)
{
    m_onScreen = true;
    schedule();
}

void FlashPlayer::hideEvent(QHideEvent *)
{
    // Cleared before setState(), whose own schedule() call then stops the timer instead of
    // starting a new wait.
    m_onScreen = false;
    // The matching release may never arrive once the widget is hidden, and a flag left set would
    // make later enter and leave events be ignored.
    m_pressed = false;
    setState(FlashMovie::ButtonState::Up);
    // Still needed after setState(), which returns early when the state is already Up and would
    // leave the timer running.
    schedule();
}

void FlashPlayer::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createContextMenu(this);
    if (!menu) {
        event->ignore();
        return;
    }
    // popup() returns at once, so the menu has to delete itself on closing; otherwise each one
    // would live on as a child of the player.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
