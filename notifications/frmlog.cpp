#include "frmlog.h"

#include "ProgramIcon.h"
#include "Twips.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <cmath>

namespace {

constexpr QColor BannerEdge(124, 152, 48);

int px(double twips)
{
    return int(std::lround(twips / Twips::PerPixel));
}

QString media(const QString &folder, const char *name)
{
    return folder + QStringLiteral("/media/") + QLatin1String(name);
}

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
    setWindowIcon(programIcon(programFolder + QStringLiteral("/media")));
    QFont small = font();
    small.setPointSizeF(8);
    setFont(small);

    m_image4 = new QLabel(this);
    m_image4->setPixmap(QPixmap(media(programFolder, "logbanner.png")));
    m_image4->setGeometry(0, 0, 428, 55);

    m_list1 = new QListWidget(this);
    m_list1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list1->setGeometry(px(120), px(960), px(6135), px(1590));

    m_frame1 = iconFrame(this, media(programFolder, "copy.png"), {0, 0});
    m_frame1->setGeometry(px(105), px(2820), px(255), px(255));
    m_command3 = new QPushButton(QStringLiteral("Copy Selected Item To Clipboard"), this);
    m_command3->setGeometry(px(480), px(2760), px(2535), px(375));
    fitText(m_command3);

    m_frame2 = iconFrame(this, media(programFolder, "clear.png"), {0, 0});
    m_frame2->setGeometry(px(3315), px(2835), px(255), px(255));
    m_command2 = new QPushButton(QStringLiteral("C&lear"), this);
    m_command2->setGeometry(px(3675), px(2775), px(990), px(375));

    m_frame3 = iconFrame(this, media(programFolder, "close.png"), {-1, 1});
    m_frame3->setGeometry(px(4815), px(2820), px(255), px(255));
    m_command1 = new QPushButton(QStringLiteral("&Close"), this);
    m_command1->setGeometry(px(5160), px(2760), px(1080), px(375));

    setTabOrder(m_list1, m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_command3);

    connect(m_command1, &QPushButton::clicked, this, &frmlog::Command1_Click);
    connect(m_command2, &QPushButton::clicked, this, &frmlog::Command2_Click);
    connect(m_command3, &QPushButton::clicked, this, &frmlog::Command3_Click);

    // At the design size it lays itself out once; the minimum follows the frame once known.
    resize(px(6360), px(3210));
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

void frmlog::Command2_Click()
{
    if (m_messageBox(this, QMessageBox::Question,
                     QStringLiteral("Are you sure you want to clear the log?"),
                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        m_list1->clear();
}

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
    const QSize frame = frameGeometry().size() - size();
    if (frame == m_frame)
        return false;
    m_frame = frame;
    // The window's outer size, border and title bar included, cannot be made smaller than this.
    setMinimumSize(px(MinimumWidthTwips) - frame.width(), px(MinimumHeightTwips) - frame.height());
    return true;
}

void frmlog::Form_Resize()
{
    // The window's outer size in twips, with the frame that the window manager draws.
    const int W = frameGeometry().width() * Twips::PerPixel;
    const int H = frameGeometry().height() * Twips::PerPixel;
    m_list1->resize(px(W - 350), px(H - 2100));
    m_frame1->move(m_frame1->x(), px(H - 970));
    m_frame2->move(m_frame2->x(), px(H - 980));
    m_frame3->move(m_frame3->x(), px(H - 1010));
    m_command1->move(m_command1->x(), px(H - 1060));
    m_command2->move(m_command2->x(), px(H - 1060));
    m_command3->move(m_command3->x(), px(H - 1060));
    m_command1->move(px(W - 1400), m_command1->y());
    m_frame3->move(px(W - 1700), m_frame3->y());
    m_command2->move(px(W - 2900), m_command2->y());
    m_frame2->move(px(W - 3300), m_frame2->y());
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
    painter.fillRect(QRect(px(6405), -1, width(), px(855)), BannerEdge);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, px(825), width(), px(825));
    painter.setPen(Qt::white);
    painter.drawLine(px(30), px(840), width(), px(840));
}
