#include "frmpopup.h"

#include "DialogFont.h"
#include "MediaFolder.h"
#include "ProgramIcon.h"
#include "WindowStyle.h"
#include "WrappingLabel.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

} // namespace

frmpopup::frmpopup(const QString &programFolder, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_skin(mediaFile(programFolder, "popup.png")),
      m_xhover(mediaFile(programFolder, "popuphover.png"))
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Project Quorvex"));
    setWindowIcon(programIcon(mediaFolder(programFolder)));
    setFixedSize(WidthPixels, HeightPixels);
    setMouseTracking(true);
    // The message's font is the window's, the dialog font that the other windows use.
    setFont(dialogFont());

    // Positions are the design's twips at 15 to a pixel.
    // A contact's address is one long word: it wraps inside the label like any text.
    m_label1 = new WrappingLabel(QStringLiteral("Label1"), this);
    m_label1->setGeometry(8, 40, 170, 65);
    m_label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_label1->setWordWrap(true);
    m_label1->setTextFormat(Qt::PlainText);
    QPalette messageColours = m_label1->palette();
    messageColours.setColor(QPalette::WindowText, QColor(0, 0, 64));
    m_label1->setPalette(messageColours);

    m_label2 = new QLabel(QStringLiteral("Copy to Clipboard"), this);
    m_label2->setGeometry(90, 26, 89, 17);
    m_label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont linkFont(QStringLiteral("MS Sans Serif"));
    linkFont.setPointSizeF(8.25);
    linkFont.setUnderline(true);
    // The font that stands in for it may run wider: shrink it until the link fits its place.
    while (linkFont.pointSizeF() > 6 &&
           QFontMetrics(linkFont).horizontalAdvance(m_label2->text()) > m_label2->width())
        linkFont.setPointSizeF(linkFont.pointSizeF() - 0.25);
    m_label2->setFont(linkFont);
    QPalette linkColours = m_label2->palette();
    linkColours.setColor(QPalette::WindowText, QColor(31, 51, 107));
    m_label2->setPalette(linkColours);

    m_image1 = new QLabel(this);
    m_image1->setGeometry(163, 7, 14, 16);
    m_image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const QPixmap hand(mediaFile(programFolder, "hand.png"));
    if (!hand.isNull()) {
        const QCursor pointer(hand, 5, 0);
        m_image1->setCursor(pointer);
        m_label2->setCursor(pointer);
    }
    for (QLabel *label : {m_label1, m_label2, m_image1}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }

    m_timer1.setInterval(AutoCloseMs);
    m_timer2.setInterval(RevealMs);
    connect(&m_timer1, &QTimer::timeout, this, &frmpopup::Timer1_Timer);
    connect(&m_timer2, &QTimer::timeout, this, &frmpopup::Timer2_Timer);
}

void frmpopup::Form_Load()
{
    m_loaded = true;
    m_tag.clear();
    m_label1->setText(QStringLiteral("Label1"));
    showCloseArea(false);
    m_timer1.start();
    m_timer2.start();
}

void frmpopup::Form_Unload()
{
    if (!m_loaded)
        return;
    FadeOut();
    m_timer1.stop();
    m_timer2.stop();
    m_tag.clear();
    m_loaded = false;
    hide();
}

void frmpopup::setMessage(const QString &text)
{
    // A break of the sender's CR LF kind shows as a line break.
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_label1->setText(shown);
}

void frmpopup::FadeIn()
{
    if (!m_timer2.isActive())
        m_timer2.start();
}

void frmpopup::FadeOut()
{
    for (qint16 percent = 90; percent >= 10; percent -= 10) {
        qint16 step = percent;
        SetTranslucency(this, step);
    }
}

void frmpopup::Timer1_Timer()
{
    Form_Unload();
}

void frmpopup::Timer2_Timer()
{
    for (qint16 percent = 10; percent <= 100; percent += 10) {
        qint16 step = percent;
        SetTranslucency(this, step);
    }
    m_timer2.stop();
}

void frmpopup::Image1_Click()
{
    Form_Unload();
}

void frmpopup::Label2_Click()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_label1->text());
    m_label1->setText(QStringLiteral("Text copied to clipboard."));
}

void frmpopup::showCloseArea(bool hovered)
{
    m_hovered = hovered;
    m_image1->setPixmap(hovered ? m_xhover : QPixmap());
}

bool frmpopup::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        // The link leaves the close area as it is; the message shows it plain.
        if (watched == m_image1)
            showCloseArea(true);
        else if (watched == m_label1)
            showCloseArea(false);
        return true;
    case QEvent::MouseButtonPress:
        return watched != m_label1;
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *label = static_cast<QLabel *>(watched);
        // A click ends with the release over the control that took the press.
        if (mouse->button() != Qt::LeftButton ||
            !label->rect().contains(mouse->position().toPoint()))
            return false;
        if (watched == m_image1)
            Image1_Click();
        else if (watched == m_label2)
            Label2_Click();
        return watched != m_label1;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void frmpopup::mouseMoveEvent(QMouseEvent *event)
{
    showCloseArea(false);
    QWidget::mouseMoveEvent(event);
}

void frmpopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_skin.isNull())
        painter.fillRect(rect(), Qt::white);
    else
        painter.drawPixmap(0, 0, m_skin);
}

void frmpopup::closeEvent(QCloseEvent *event)
{
    // Alt+F4 or a window manager's close ends the popup as the close area does.
    Form_Unload();
    event->accept();
}
