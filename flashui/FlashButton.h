#pragma once

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

class FlashPlayer;
class PropertyBag;
class QLabel;

// The system's push button: a movie ("button.swf" in the media folder) draws its face over a
// one-line caption and a small icon, and its "click" command raises click.
class FlashButton : public QWidget
{
    Q_OBJECT

public:
    // The tallest the control gets, in twips.
    static constexpr double MaxHeight = 615;

    // Where the parts lie, in twips, as the last layout left them.
    struct Layout
    {
        QRectF b1;
        QRectF Label1;
        QRectF Image2;
    };

    explicit FlashButton(const QString &mediaFolder, QWidget *parent = nullptr);
    ~FlashButton() override;

    // Reading a true flag paints the background white again.
    bool whiteBG();
    void setWhiteBG(bool New_whiteBG);
    QPixmap Icon() const { return m_Icon; }
    QString Caption() const { return m_Caption; }
    void setCaption(const QString &New_Caption);
    void setIcon(const QPixmap &New_Icon);
    // Shows a picture without storing it: Icon still returns the stored one.
    void setButtonIcon(const QPixmap &NewButtonIcon);

    // A button placed anew: the values are set but not yet shown.
    void UserControl_InitProperties();
    void UserControl_ReadProperties(const PropertyBag &PropBag);
    void UserControl_WriteProperties(PropertyBag &PropBag);
    void UserControl_Resize();

    Layout layout() const { return m_layout; }
    FlashPlayer *b1() const { return m_b1; }
    QLabel *Label1() const { return m_Label1; }
    QLabel *Image2() const { return m_Image2; }

public slots:
    void b1_FSCommand(const QString &command, const QString &args);

signals:
    void click();
    // A property changed; carries its name.
    void propertyChanged(const QString &name);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void paintWhite();
    void showPicture(const QPixmap &picture);
    void place(QWidget *part, const QRectF &twips);

    FlashPlayer *m_b1;
    QLabel *m_Label1;
    QLabel *m_Image2;
    QPixmap m_Icon;
    QString m_Caption;
    bool m_whiteBG = false;
    Layout m_layout;
};
