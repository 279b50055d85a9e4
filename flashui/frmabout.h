#pragma once

#include <QWidget>

class FlashPlayer;
class QPushButton;

// The about box: plays the about movie. Closing it destroys it.
class frmabout : public QWidget
{
    Q_OBJECT

public:
    explicit frmabout(const QString &mediaFolder, QWidget *parent = nullptr);
    ~frmabout() override;

    void Form_Load();
    void Command1_Click();

    FlashPlayer *ShockwaveFlash1() const { return m_ShockwaveFlash1; }
    QPushButton *Command1() const { return m_Command1; }

private:
    QString m_mediaFolder;
    FlashPlayer *m_ShockwaveFlash1;
    QPushButton *m_Command1;
};
