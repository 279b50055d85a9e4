#pragma once

#include "MessageBox.h"

#include <QMessageBox>
#include <QPixmap>
#include <QWidget>
#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

// The contact log window: the contact events of this run, one line each, kept in memory only.
// Closing the window hides it.
class frmlog : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MinimumWidthTwips = 6555;
    static constexpr int MinimumHeightTwips = 3810;

    explicit frmlog(const QString &programFolder, QWidget *parent = nullptr);

    void setMessageBox(MessageBox messageBox) { m_messageBox = std::move(messageBox); }

    void appendLine(const QString &line);

    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

    QListWidget *List1() const { return m_list1; }
    QPushButton *Command1() const { return m_command1; }
    QPushButton *Command2() const { return m_command2; }
    QPushButton *Command3() const { return m_command3; }
    QWidget *Frame1() const { return m_frame1; }
    QWidget *Frame2() const { return m_frame2; }
    QWidget *Frame3() const { return m_frame3; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void Form_Resize();
    // Sets the minimum size from the frame's size; false when that is as it was.
    bool takeFrame();

    MessageBox m_messageBox;
    QLabel *m_image4;
    QListWidget *m_list1;
    QWidget *m_frame1;
    QWidget *m_frame2;
    QWidget *m_frame3;
    QPushButton *m_command1;
    QPushButton *m_command2;
    QPushButton *m_command3;
    // The border and title bar around the client area; none until a window manager frames it.
    QSize m_frame{-1, -1};
};
