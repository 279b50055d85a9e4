/*
 * Shows a list of log lines with Copy, Clear and Close buttons, in a window that hides instead of
 * closing so that its lines survive. Text comes in through appendLine and goes out through the
 * clipboard. The constructor puts the controls at fixed places; from then on Form_Resize places
 * them from the window's outer size. That size includes the window manager's frame, so takeFrame
 * keeps the last known frame in m_frame, and resize and move events both consult it.
 */
#include "frmlog.h"

#include "MediaFolder.h"
#include "ProgramIcon.h"
#include "Twips.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>

namespace {

constexpr QColor BannerEdge(124, 152, 48);

// A borderless frame holding a 16 x 16 icon.
QWidget *iconFrame(QWidget *parent, const QString &picture, QPoint inside)
{
    auto *frame = new QWidget(parent);
    auto *image = new QLabel(frame);
    image->setPixmap(QPixmap(picture));
    image->setGeometry(QRect(inside, QSize(16, 16)));
    return frame;
}

// The default font may run wider than the one the button was sized for: shrink it to fit.
void fitText(QPushButton *button)
{
    QFont font = button->font();
    // Eight pixels of the width stay free: the Copy button is 2535 / 15 = 169 pixels wide, which
    // leaves 161 for its text. The button must have its geometry before this runs. Shrinking stops
    // at 6 points even if the text is still too wide.
    const int room = button->width() - 8;
    while (font.pointSizeF() > 6 && QFontMetrics(font).horizontalAdvance(button->text()) > room)
        font.setPointSizeF(font.pointSizeF() - 0.25);
    button->setFont(font);
}

} // namespace

frmlog::frmlog(const QString &programFolder, QWidget *parent)
    : QWidget(parent, Qt::Window), m_messageBox(showUntitledBox)
{
    setWindowTitle(QStringLiteral("Project Quorvex - Log"));
    setWindowIcon(programIcon(mediaFolder(programFolder)));
    // Set before the Copy button is made, because fitText starts from the font the button
    // inherits.
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);

    m_image4 = new QLabel(this);
    m_image4->setPixmap(QPixmap(mediaFile(programFolder, "logbanner.png")));
    m_image4->setGeometry(0, 0, 428, 55);

    m_list1 = new QListWidget(this);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list1->setGeometry(Twips::rect(120, 960, 6135, 1590));

    m_frame1 = iconFrame(this, mediaFile(programFolder, "copy.png"), {0, 0});
    m_frame1->setGeometry(Twips::rect(105, 2820, 255, 255));
    m_command3 = new QPushButton(QStringLiteral("Copy Selected Item To Clipboard"), this);
    m_command3->setGeometry(Twips::rect(480, 2760, 2535, 375));
    fitText(m_command3);

    m_frame2 = iconFrame(this, mediaFile(programFolder, "clear.png"), {0, 0});
    m_frame2->setGeometry(Twips::rect(3315, 2835, 255, 255));
    m_command2 = new QPushButton(QStringLiteral("C&lear"), this);
    m_command2->setGeometry(Twips::rect(3675, 2775, 990, 375));

    m_frame3 = iconFrame(this, mediaFile(programFolder, "close.png"), {-1, 1});
    m_frame3->setGeometry(Twips::rect(4815, 2820, 255, 255));
    m_command1 = new QPushButton(QStringLiteral("&Close"), this);
    m_command1->setGeometry(Twips::rect(5160, 2760, 1080, 375));

    setTabOrder(m_list1, m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_command3);

    connect(m_command1, &QPushButton::clicked, this, &frmlog::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &frmlog::Command2_Click);
    connect(m_command3, &QPushButton::clicked, this, &frmlog::Command3_Click);

    // At the design size it lays itself out once; the minimum follows the frame once known.
    resize(Twips::toPixels(6360), Twips::toPixels(3210));
    takeFrame();
    Form_Resize();
}

void frmlog::appendLine(const QString &line)
{
    m_list1->addItem(line);
}

void frmlog::Command1_Click()
{
    hide();
}

// Only a Yes empties the list; any other answer keeps the lines.
void frmlog::Command2_Click()
{
    if (m_messageBox(this, QMessageBox::Question,
                     QStringLiteral("Are you sure you want to clear the log?"),
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        m_list1->clear();
}

// An item can be current without being selected, so both are checked. With no selection the
// clipboard's former contents give way to an empty string.
void frmlog::Command3_Click()
{
    const QListWidgetItem *selected = m_list1->currentItem();
    const bool any = selected && selected->isSelected();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(any ? selected->text() : QString());
}

bool frmlog::takeFrame()
{
    // Before the window is framed this is 0 x 0, which still differs from the initial -1 x -1, so
    // the first call does set a minimum.
    const QSize frame = frameGeometry().size() - size();
    if (frame == m_frame)
        return false;
    // Stored before setMinimumSize, which can enlarge the window and re-enter through resizeEvent;
    // the nested call then finds no change. With a frame adding 2 x 32 pixels, the client minimum
    // is 437 - 2 = 435 by 254 - 32 = 222.
    m_frame = frame;
    // The window's outer size, border and title bar included, cannot be made smaller than this.
    setMinimumSize(Twips::toPixels(MinimumWidthTwips) - frame.width(),
                   Twips::toPixels(MinimumHeightTwips) - frame.height());
    return true;
}

void frmlog::Form_Resize()
{
    // The window's outer size in twips, with the frame that the window manager draws.
    const int W = frameGeometry().width() * Twips::PerPixel;
    const int H = frameGeometry().height() * Twips::PerPixel;
    // At an outer height of 254 pixels H is 3810, so the list becomes (3810 - 2100) / 15 = 114
    // pixels high.
    m_list1->resize(Twips::toPixels(W - 350), Twips::toPixels(H - 2100));
    m_frame1->move(m_frame1->x(), Twips::toPixels(H - 970));
    m_frame2->move(m_frame2->x(), Twips::toPixels(H - 980));
    m_frame3->move(m_frame3->x(), Twips::toPixels(H - 1010));
    m_command1->move(m_command1->x(), Twips::toPixels(H - 1060));
    m_command2->move(m_command2->x(), Twips::toPixels(H - 1060));
    m_command3->move(m_command3->x(), Twips::toPixels(H - 1060));
    // Close, Clear and their icons also follow the right edge; the Copy button and its icon keep
    // their x.
    m_command1->move(Twips::toPixels(W - 1400), m_command1->y());
    m_frame3->move(Twips::toPixels(W - 1700), m_frame3->y());
    m_command2->move(Twips::toPixels(W - 2900), m_command2->y());
    m_frame2->move(Twips::toPixels(W - 3300), m_frame2->y());
    update();
}

void frmlog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    takeFrame();
    Form_Resize();
}

void frmlog::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window manager's frame becomes known once it has framed and placed the window.
    if (takeFrame())
        Form_Resize();
}

void frmlog::closeEvent(QCloseEvent *event)
{
    event->ignore();
    hide();
}

void frmlog::paintEvent(QPaintEvent *)
{
    // The banner strip runs on to the right edge, with an etched line beneath it.
    QPainter painter(this);
    // The fill starts at pixel 427, just under the last column of the 428-pixel banner label, and
    // covers rows up to 55. The dark line is drawn afterwards on row 55, the first row below the
    // label, and the white one on row 56.
    painter.fillRect(QRect(Twips::toPixels(6405), -1, width(), Twips::toPixels(855)), BannerEdge);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, Twips::toPixels(825), width(), Twips::toPixels(825));
    painter.setPen(Qt::white);
    painter.drawLine(Twips::toPixels(30), Twips::toPixels(840), width(), Twips::toPixels(840));
}
