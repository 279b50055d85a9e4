#pragma once

#include <QMap>
#include <QPixmap>
#include <QWidget>

class FlashButton;
class QFrame;
class QLabel;
class QPushButton;

// The help window: a column of topic buttons on the left, the chosen topic's page on the right.
// Closing it destroys it, so every opening starts afresh.
class frmhelp : public QWidget
{
    Q_OBJECT

public:
    explicit frmhelp(const QString &mediaFolder, QWidget *parent = nullptr);
    ~frmhelp() override;

    void Form_Load();
    void UserControl11_click(int Index);
    void FlashButton1_click();
    void Image5_Click();
    void Command1_Click();

    int LastTopic() const { return m_LastTopic; }
    int ConstantsPage() const { return m_ConstantsPage; }

    // The topic buttons and pages by element number (0, 1, 2, 3, 5, 6, 7); null for any other.
    FlashButton *UserControl11(int index) const { return m_UserControl11.value(index); }
    QFrame *Frame2(int index) const { return m_Frame2.value(index); }
    FlashButton *FlashButton1() const { return m_FlashButton1; }
    QLabel *Image5() const { return m_Image5; }
    QPushButton *Command1() const { return m_Command1; }
    // Title1, Sub1, Title2, sub2, Title3, sub3 of the message-constant page.
    QList<QLabel *> constantLabels() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPage(int page);
    void buildPages();
    QFrame *addPage(int index, int width, int height);

    QString m_mediaFolder;
    QPixmap m_banner;
    QPixmap m_bullet;
    qint16 m_LastTopic = 0;
    qint16 m_ConstantsPage = 0;
    QPushButton *m_Command1 = nullptr;
    QMap<int, FlashButton *> m_UserControl11;
    QMap<int, QFrame *> m_Frame2;
    FlashButton *m_FlashButton1 = nullptr;
    QLabel *m_Image5 = nullptr;
    QLabel *m_Title1 = nullptr;
    QLabel *m_Sub1 = nullptr;
    QLabel *m_Title2 = nullptr;
    QLabel *m_sub2 = nullptr;
    QLabel *m_Title3 = nullptr;
    QLabel *m_sub3 = nullptr;
};
