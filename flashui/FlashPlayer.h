#pragma once

#include "FlashMovie.h"

#include <QTimer>
#include <QWidget>

class QMenu;

// Plays a movie file (see FlashMovie) over its whole area and passes on the commands that the
// movie's mouse events send. A missing or unreadable movie shows nothing and sends nothing.
// Frames advance only while the player is on screen (shown, its window not minimised), and only
// to frames that change the picture: a run of frames that look alike is waited out, not drawn.
class FlashPlayer : public QWidget
{
    Q_OBJECT

public:
    enum class WindowMode
    {
        // Opaque: the movie's background colour fills the area first.
        Window,
        // Whatever lies beneath shows where the movie draws nothing.
        Transparent,
    };
    enum class Quality
    {
        Low,
        High
    };
    enum class ScaleMode
    {
        // The whole stage, as large as fits without distortion, centred.
        ShowAll,
        // The stage stretched over the whole area.
        ExactFit,
        // The stage at its design size, centred.
        NoScale,
    };

    explicit FlashPlayer(QWidget *parent = nullptr);
    ~FlashPlayer() override;

    // Loads the movie at once and starts at its first frame; it plays when playing is on.
    void setMovie(const QString &path);
    QString movie() const { return m_path; }
    bool isLoaded() const { return !m_movie.isNull(); }

    void setWindowMode(WindowMode mode);
    WindowMode windowMode() const { return m_windowMode; }
    void setPlaying(bool on);
    bool isPlaying() const { return m_playing; }
    // True while a frame that changes the picture is due: playing, on screen, and such a frame
    // lies ahead.
    bool isAdvancing() const { return m_timer.isActive(); }
    void setLoop(bool on);
    bool loop() const { return m_loop; }
    void setQuality(Quality quality);
    Quality quality() const { return m_quality; }
    void setScaleMode(ScaleMode mode);
    ScaleMode scaleMode() const { return m_scaleMode; }
    void setMenu(bool on) { m_menu = on; }
    bool menu() const { return m_menu; }

    int currentFrame() const { return m_frame; }
    int totalFrames() const { return m_movie.frameCount(); }
    void rewind();
    FlashMovie::ButtonState buttonState() const { return m_state; }

    // Where the stage lies in the player's area under the scale mode.
    QRectF stageRect() const;

    // The player's own menu (Play, Loop, Rewind), or null while the menu is off.
    QMenu *createContextMenu(QWidget *parent);

signals:
    void FSCommand(const QString &command, const QString &args);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void advance();
    // Sets the timer for the next frame that changes the picture, or stops it.
    void schedule();
    // Shows another frame or state, drawing it only when the picture changes.
    void showFrame(int frame, FlashMovie::ButtonState state);
    void setState(FlashMovie::ButtonState state);
    // False when a receiver destroyed the player.
    bool send(FlashMovie::MouseEvent event);
    void setRenderHints(QPainter &painter) const;
    // Drops the kept still layer, so that the next paint draws it anew.
    void redraw();
    // The still layer as the player's area shows it, or at the stage's size for a scale-nine
    // movie; drawn when the kept one does not fit.
    const QImage &stillLayer();
    // Maps the stage onto the player's area, clipped to it, under the scale mode.
    void toStage(QPainter &painter) const;
    void paintScale9(QPainter &painter, const QMargins &insets);

    QString m_path;
    FlashMovie m_movie;
    QTimer m_timer;
    int m_frame = 0;
    int m_nextFrame = 0;
    // Between a show event and a hide event, spontaneous ones (minimising) included.
    bool m_onScreen = false;
    QImage m_still;
    FlashMovie::ButtonState m_stillState = FlashMovie::ButtonState::Up;
    WindowMode m_windowMode = WindowMode::Window;
    bool m_playing = true;
    bool m_loop = true;
    Quality m_quality = Quality::High;
    ScaleMode m_scaleMode = ScaleMode::ShowAll;
    bool m_menu = true;
    FlashMovie::ButtonState m_state = FlashMovie::ButtonState::Up;
    bool m_pressed = false;
};
