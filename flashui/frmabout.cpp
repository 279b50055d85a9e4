/*
 * Builds the about box in its constructor: a fixed-size white window, a looping movie player and
 * an OK button over it. Form_Load runs last because it hands the movie's path to the player
 * created before it.
 */
#include "frmabout.h"

#include "DialogFont.h"
#include "FlashPlayer.h"
#include "ProgramIcon.h"
#include "Twips.h"
#include "WindowFlags.h"

#include <QDir>
#include <QPushButton>

frmabout::frmabout(const QString &mediaFolder, QWidget *parent)
    : QWidget(parent, FixedDialog), m_mediaFolder(mediaFolder)
{
    // close then deletes the object, so it has to be created with new and its pointer is dead once
    // the window closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Project Quorvex - About"));
    setWindowIcon(programIcon(mediaFolder));
    setFont(dialogFont());
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFixedSize(Twips::toPixels(7410), Twips::toPixels(4065));

    // Larger than the window: the window shows the movie's upper left part.
    m_ShockwaveFlash1 = new FlashPlayer(this);
    m_ShockwaveFlash1->setGeometry(Twips::rect(0, 0, 7500, 4500));
    m_ShockwaveFlash1->setWindowMode(FlashPlayer::WindowMode::Window);
    m_ShockwaveFlash1->setPlaying(true);
    m_ShockwaveFlash1->setLoop(true);
    m_ShockwaveFlash1->setQuality(FlashPlayer::Quality::High);
    m_ShockwaveFlash1->setScaleMode(FlashPlayer::ScaleMode::ShowAll);
    m_ShockwaveFlash1->setMenu(true);

    // Created after the player, so it is stacked above it where the two overlap.
    m_Command1 = new QPushButton(QStringLiteral("&OK"), this);
    m_Command1->setGeometry(Twips::rect(6240, 3600, 1095, 375));
    connect(m_Command1, &QPushButton::clicked, this, &frmabout::Command1_Click);

    Form_Load();
}

frmabout::~frmabout() = default;

void frmabout::Form_Load()
{
    // Playing, looping and scaling are already set when the movie arrives.
    m_ShockwaveFlash1->setMovie(QDir(m_mediaFolder).filePath(QStringLiteral("about.swf")));
}

void frmabout::Command1_Click()
{
    close();
}
