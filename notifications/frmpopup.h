#pragma once

#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

// One notification window: a skinned 181 x 116 toast with a copy link and a close area. The
// window never takes the keyboard focus. One object serves every popup of its slot in turn:
// Form_Load starts a popup from the design state and Form_Unload ends it.
class frmpopup : public QWidget
{
    Q_OBJECT

public:
    static constexpr int WidthPixels = 181;
    static constexpr int HeightPixels = 116;
    static constexpr int AutoCloseMs = 7000;
    static constexpr int RevealMs = 200;

    explicit frmpopup(const QString &programFolder, QWidget *parent = nullptr);

    void Form_Load();
    void Form_Unload();
    bool loaded() const { return m_loaded; }

    // The busy mark: "t" while a popup is placed in this window, empty otherwise.
    QString tag() const { return m_tag; }
    void setTag(const QString &tag) { m_tag = tag; }

    void setMessage(const QString &text);
    void FadeIn();
    void FadeOut();

    // Auto-close and reveal ticks.
    void Timer1_Timer();
    void Timer2_Timer();
    QTimer &Timer1() { return m_timer1; }
    QTimer &Timer2() { return m_timer2; }

    void Image1_Click();
    void Label2_Click();

    QLabel *Label1() const { return m_label1; }
    QLabel *Label2() const { return m_label2; }
    QLabel *Image1() const { return m_image1; }
    bool closeAreaHovered() const { return m_hovered; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void showCloseArea(bool hovered);

    QPixmap m_skin;
    QPixmap m_xhover;
    QLabel *m_label1;
    QLabel *m_label2;
    QLabel *m_image1;
    QTimer m_timer1;
    QTimer m_timer2;
    QString m_tag;
    bool m_loaded = false;
    bool m_hovered = false;
};
