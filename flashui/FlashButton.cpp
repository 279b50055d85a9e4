/*
 * Builds a button from three stacked child widgets and keeps them in step with its properties. The
 * places of the parts are held in twips in m_layout; UserControl_Resize updates them from the real
 * size of the widget, and place() turns them into pixels. The icon is centred by its current size,
 * so the setters that change the picture lay the parts out again afterwards. Commands from the
 * movie come back through b1_FSCommand, which passes on only "click".
 */
#include "FlashButton.h"

#include "FlashPlayer.h"
#include "PropertyBag.h"
#include "Twips.h"

#include <QDir>
#include <QLabel>
#include <QStyle>

namespace {

const QString IconKey = QStringLiteral("Icon");
const QString CaptionKey = QStringLiteral("Caption");
const QString WhiteKey = QStringLiteral("whiteBG");
const QString DefaultCaption = QStringLiteral("Caption");

} // namespace

FlashButton::FlashButton(const QString &mediaFolder, QWidget *parent) : QWidget(parent)
{
    // Created bottom first: the movie lies over the caption, the caption over the icon.
    m_Image2 = new QLabel(this);
    m_Label1 = new QLabel(QStringLiteral("Label1"), this);
    m_b1 = new FlashPlayer(this);

    m_layout.b1 = QRectF(0, 0, 2550, 510);
    m_layout.Label1 = QRectF(480, 240, 2055, 255);
    m_layout.Image2 = QRectF(150, 120, 240, 240);

    // As a child widget the button fills its background from the palette only with this set, and
    // paintWhite relies on it.
    setAutoFillBackground(true);
    resize(Twips::toPixels(2550), Twips::toPixels(510));
    m_Label1->setTextFormat(Qt::PlainText);
    m_Label1->setWordWrap(false);
    m_Label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This first picture gives m_Image2 the size that UserControl_Resize reads below.
    showPicture(style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16));

    // Transparent, so that the caption and the icon under the movie can be seen.
    m_b1->setWindowMode(FlashPlayer::WindowMode::Transparent);
    m_b1->setPlaying(false);
    m_b1->setLoop(true);
    m_b1->setQuality(FlashPlayer::Quality::High);
    m_b1->setScaleMode(FlashPlayer::ScaleMode::ShowAll);
    m_b1->setMenu(true);
    connect(m_b1, &FlashPlayer::FSCommand, this, &FlashButton::b1_FSCommand);

    UserControl_Resize();
    // Set last, when the player's settings, the FSCommand connection and its place are ready.
    m_b1->setMovie(QDir(mediaFolder).filePath(QStringLiteral("button.swf")));
}

FlashButton::~FlashButton() = default;

bool FlashButton::whiteBG()
{
    if (m_whiteBG)
        paintWhite();
    return m_whiteBG;
}

void FlashButton::setWhiteBG(bool New_whiteBG)
{
    // Stored before the signal, so a slot that reads whiteBG() gets the new value.
    m_whiteBG = New_whiteBG;
    emit propertyChanged(WhiteKey);
    if (m_whiteBG)
        paintWhite();
}

void FlashButton::setCaption(const QString &New_Caption)
{
    m_Caption = New_Caption;
    // Sent before the label changes: a slot sees the new Caption() but still the old text on
    // Label1.
    emit propertyChanged(CaptionKey);
    m_Label1->setText(m_Caption);
}

void FlashButton::setIcon(const QPixmap &New_Icon)
{
    m_Icon = New_Icon;
    emit propertyChanged(IconKey);
    showPicture(m_Icon);
    UserControl_Resize();
}

void FlashButton::setButtonIcon(const QPixmap &NewButtonIcon)
{
    // m_Icon is left alone, so the next showPicture(m_Icon), in setIcon or in reading or writing
    // the properties, replaces this picture.
    showPicture(NewButtonIcon);
    UserControl_Resize();
    emit propertyChanged(QStringLiteral("ButtonIcon"));
}

void FlashButton::UserControl_InitProperties()
{
    m_Icon = QPixmap();
    m_Caption = DefaultCaption;
    m_whiteBG = false;
}

void FlashButton::UserControl_ReadProperties(const PropertyBag &PropBag)
{
    // The fields are set directly and not through the setters, so loading emits no
    // propertyChanged. An empty variant becomes a null pixmap.
    m_Icon = PropBag.ReadProperty(IconKey).value<QPixmap>();
    m_Caption = PropBag.ReadProperty(CaptionKey, DefaultCaption).toString();
    m_whiteBG = PropBag.ReadProperty(WhiteKey, false).toBool();
    m_Label1->setText(m_Caption);
    showPicture(m_Icon);
    if (m_whiteBG)
        paintWhite();
    UserControl_Resize();
}

void FlashButton::UserControl_WriteProperties(PropertyBag &PropBag)
{
    PropBag.WriteProperty(IconKey, m_Icon.isNull() ? QVariant() : QVariant::fromValue(m_Icon));
    // The defaults here and in UserControl_ReadProperties must stay the same.
    PropBag.WriteProperty(CaptionKey, m_Caption, DefaultCaption);
    PropBag.WriteProperty(WhiteKey, m_whiteBG, false);
    showPicture(m_Icon);
    if (m_whiteBG)
        paintWhite();
    m_Label1->setText(m_Caption);
}

void FlashButton::UserControl_Resize()
{
    const double width = Twips::fromPixels(this->width());
    m_layout.b1.setWidth(width);
    if (Twips::fromPixels(this->height()) > MaxHeight) {
        // A visible control lays itself out again inside this call.
        resize(this->width(), Twips::toPixels(MaxHeight));
    }
    // Read again, because the height may just have been cut.
    const double height = Twips::fromPixels(this->height());
    m_layout.b1.setHeight(height);
    // At a height of 510 the label, 255 high, gets its top at 255 - 127.5 + 15 = 142.5.
    m_layout.Label1.moveTop(height / 2 - m_layout.Label1.height() / 2 + 15);
    m_layout.Image2.setSize(
        QSizeF(Twips::fromPixels(m_Image2->width()), Twips::fromPixels(m_Image2->height())));
    m_layout.Image2.moveTop(height / 2 - m_layout.Image2.height() / 2);

    place(m_b1, m_layout.b1);
    place(m_Label1, m_layout.Label1);
    place(m_Image2, m_layout.Image2);
}

void FlashButton::b1_FSCommand(const QString &command, const QString &)
{
    if (command == QLatin1String("click"))
        emit click();
}

void FlashButton::resizeEvent(QResizeEvent *)
{
    UserControl_Resize();
}

void FlashButton::paintWhite()
{
    QPalette white = palette();
    // Without a colour group this sets the active, inactive and disabled colours alike.
    white.setColor(backgroundRole(), Qt::white);
    setPalette(white);
}

void FlashButton::showPicture(const QPixmap &picture)
{
    // The image takes the size of its picture; an empty one leaves the size as it was.
    m_Image2->setPixmap(picture);
    // A picture of 32 pixels with a device pixel ratio of 2 makes the label 16 wide, not 32.
    if (!picture.isNull())
        m_Image2->resize(picture.deviceIndependentSize().toSize());
}

void FlashButton::place(QWidget *part, const QRectF &twips)
{
    // Twips become pixels only for the widget itself, so m_layout keeps its fractions.
    part->setGeometry(Twips::rect(twips.left(), twips.top(), twips.width(), twips.height()));
}
