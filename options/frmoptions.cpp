/*
 * Builds and runs a fixed-size options window in which five section buttons each bring up one of
 * five overlapping frames. Form_Load fills the controls from the settings store, and most edits
 * live only in those controls until Command2_Click checks and stores them. The window caption is
 * the exception: its edits go straight to the shared frmTitle. On/off labels keep their state in
 * their text colour, and eventFilter turns mouse releases on them into calls of their handlers.
 * RestartMessenger refers to the caller's flag: while it is true the window refuses to close, and
 * OK clears it and runs the first-run steps.
 */
#include "frmoptions.h"

#include "DialogFont.h"
#include "FlashButton.h"
#include "FlashPlayer.h"
#include "Launcher.h"
#include "Library.h"
#include "Options.h"
#include "ProgramIcon.h"
#include "PropertyBag.h"
#include "SettingsStore.h"
#include "Twips.h"
#include "WindowFlags.h"
#include "WindowSystem.h"
#include "frmTitle.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <array>

namespace {

// The initial status list in the order the combo shows it; OK accepts these names alone.
const QStringList StatusNames = {
    QStringLiteral("Online"),         QStringLiteral("Busy"),
    QStringLiteral("Be Right Back"),  QStringLiteral("Away"),
    QStringLiteral("On The Phone"),   QStringLiteral("Out To Lunch"),
    QStringLiteral("Appear Offline"),
};

// One entry of the button column. The index ties together the button, its icon file and the frame
// that addSection registers under the same number; top is in twips and caption is the button's
// text.
struct Section
{
    int index;
    double top;
    const char *caption;
};

// The indexes must match those passed to addSection. They skip 3, so code that walks 0 to 5 has to
// allow for a gap. The tops are 600 twips apart, which is 40 pixels at 15 twips each.
const std::array<Section, 5> Sections{{
    {0, 1080, "   General Options"},
    {1, 1680, "   Signing In"},
    {2, 2280, "   Timestamp Messages"},
    {4, 2880, "   Alerts"},
    {5, 3480, "   Window Rename"},
}};

// The order in which the load step gives the banners their movies.
const std::array<const char *, 5> BannerMovies{
    {"tsmessages", "signingin", "alerts", "generaloptions", "windowrename"}};

// Callers pass twips relative to the parent widget: a section button of 2565 x 525 becomes 171 x
// 35 pixels.
void place(QWidget *widget, double left, double top, double width, double height)
{
    widget->setGeometry(Twips::rect(left, top, width, height));
}

// Hands back the pointer it was given, with its own type, so that creating and naming fit in one
// expression.
template <typename Widget> Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QFont boldFont()
{
    QFont font = dialogFont();
    font.setBold(true);
    return font;
}

// Plain text is forced so that markup characters show as typed; this matters for Label11, which
// repeats what the user enters as a caption.
QLabel *addLabel(QWidget *parent, const char *name, const QString &text, double left, double top,
                 double width, double height, bool bold)
{
    auto *label = named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold)
        label->setFont(boldFont());
    place(label, left, top, width, height);
    return label;
}

QLabel *addRowLabel(QWidget *parent, const char *name, const char *text, double left, double top,
                    double width, double height)
{
    return addLabel(parent, name, QString::fromLatin1(text), left, top, width, height, true);
}

// Works for any button class with a (text, parent) constructor. An ampersand in the text marks the
// shortcut letter, as in "&OK".
template <typename Button>
Button *addButton(QWidget *parent, const char *name, const char *text, double left, double top,
                  double width, double height)
{
    auto *button = named(new Button(QString::fromLatin1(text), parent), name);
    place(button, left, top, width, height);
    return button;
}

// A bare container. Children are placed relative to it and are hidden along with it, which
// Form_Load uses for the colour choice.
QWidget *addPicture(QWidget *parent, const char *name, double left, double top, double width,
                    double height)
{
    auto *picture = named(new QWidget(parent), name);
    place(picture, left, top, width, height);
    return picture;
}

// The pixmap is centred and not scaled, so a file of another size is cropped or leaves a margin. A
// file that cannot be loaded leaves the label empty.
QLabel *addImage(QWidget *parent, const char *name, const QPixmap &pixmap, double left, double top,
                 double width, double height, bool border)
{
    auto *image = named(new QLabel(parent), name);
    image->setPixmap(pixmap);
    image->setAlignment(Qt::AlignCenter);
    if (border) {
        image->setFrameStyle(QFrame::Box | QFrame::Plain);
        image->setLineWidth(1);
    }
    place(image, left, top, width, height);
    return image;
}

// The palette colour alone would not show: a child widget paints its own background only when
// autoFillBackground is on.
void setWhite(QWidget *widget)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::white);
    widget->setPalette(palette);
}

} // namespace

// The flag behind RestartMessenger must outlive the window, since it is read and written through
// the reference. After the initialiser list services has been moved from, so the body works with
// m_services. The sections must be built before Form_Load, which reaches into their controls.
frmoptions::frmoptions(Services services, bool &RestartMessenger, QWidget *parent)
    : QWidget(parent, FixedDialog), RestartMessenger(RestartMessenger),
      m_services(std::move(services)), m_messageBox(showUntitledBox)
{
    // An accepted close deletes the object, so it has to be created with new. Command2_Click
    // switches this off for its own close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Project Quorvex - Options"));
    setWindowIcon(programIcon(m_services.mediaFolder));
    setFont(dialogFont());
    setFixedSize(Twips::toPixels(8385), Twips::toPixels(6045));

    const QDir media(m_services.mediaFolder);
    m_header = QPixmap(media.filePath(QStringLiteral("options-banner.png")));

    for (const Section &section : Sections) {
        auto *button = new FlashButton(m_services.mediaFolder, this);
        button->setObjectName(QStringLiteral("UserControl11_%1").arg(section.index));
        const QString icon = QStringLiteral("options-section-%1.png").arg(section.index);
        button->UserControl_ReadProperties({
            {QStringLiteral("icon"), QPixmap(media.filePath(icon))},
            {QStringLiteral("caption"), QString::fromLatin1(section.caption)},
        });
        place(button, 120, section.top, 2565, 525);
        // Copied so that each lambda holds its own section number.
        const int index = section.index;
        connect(button, &FlashButton::click, this, [this, index] { UserControl11_click(index); });
        m_UserControl11.insert(index, button);
    }

    buildGeneralOptions();
    buildSigningIn();
    buildTimestamps();
    buildAlerts();
    buildWindowRename();

    m_Command1 = addButton<QPushButton>(this, "Command1", "&Cancel", 6000, 5520, 1095, 375);
    m_Command2 = addButton<QPushButton>(this, "Command2", "&OK", 7200, 5520, 975, 375);
    for (QPushButton *button : {m_Command1, m_Command2}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_Command1, &QPushButton::clicked, this, &frmoptions::Command1_Click);
    connect(m_Command2, &QPushButton::clicked, this, &frmoptions::Command2_Click);

    // Centres the client area, without the frame. On a free area of 1920 x 1040 at the origin, the
    // 559 x 403 window goes to (959 - 279, 519 - 201) = (680, 318). With no screen the position is
    // left alone.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Runs last because the signals are already connected: setting a control here can call its
    // handler.
    Form_Load();
}

frmoptions::~frmoptions() = default;

// Makes the white frame of one section and the player for its banner. All frames share the same
// top left corner, so just one may be visible at a time. The banner string is both the key in
// m_banners and the base name of the movie file that Form_Load sets.
QFrame *frmoptions::addSection(int index, const char *banner, double width, double height)
{
    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame2_%1").arg(index));
    frame->setFrameShape(QFrame::NoFrame);
    setWhite(frame);
    place(frame, 2880, 960, width, height);
    // Without tracking, moves would arrive only while a button is held, and the preview pictures
    // could not be hidden as the pointer passes over free space.
    frame->setMouseTracking(true);
    frame->installEventFilter(this);
    m_Frame2.insert(index, frame);

    auto *player = named(new FlashPlayer(frame), banner);
    player->setWindowMode(FlashPlayer::WindowMode::Window);
    player->setQuality(FlashPlayer::Quality::High);
    player->setScaleMode(FlashPlayer::ScaleMode::ShowAll);
    place(player, 120, 120, 3750, 690);
    m_banners.insert(QString::fromLatin1(banner), player);
    return frame;
}

// Makes a label that acts as a switch, starting as off: red and "Disabled". The handler is kept in
// m_toggles under the label, where eventFilter looks it up on a mouse release.
QLabel *frmoptions::addToggle(QWidget *parent, const char *name, double left, double top,
                              double width, double height, void (frmoptions::*handler)())
{
    QLabel *label =
        addLabel(parent, name, QStringLiteral("Disabled"), left, top, width, height, false);
    setForeColor(label, Qt::red);
    label->installEventFilter(this);
    m_toggles.insert(label, handler);
    return label;
}

// The two radio buttons have the same parent and so exclude each other, which is why OK needs to
// read only m_fn.
void frmoptions::buildGeneralOptions()
{
    QFrame *frame = addSection(0, "generaloptions", 5415, 4305);
    addRowLabel(frame, "Label22", "Disable \"User Is Typing\" message", 120, 960, 4215, 255);
    m_Label1 = addToggle(frame, "Label1", 360, 1200, 4215, 255, &frmoptions::Label1_Click);
    addRowLabel(frame, "Label23", "Allow Message Constants", 120, 1560, 4215, 255);
    m_Label21 = addToggle(frame, "Label21", 360, 1800, 4215, 255, &frmoptions::Label21_Click);
    addRowLabel(frame, "Label19", "Label Contact By (For Open/Join Window Alerts)", 120, 2160, 4575,
                255);
    m_fn = addButton<QRadioButton>(frame, "fn", "Freindly Name (Nick Name)", 240, 2400, 2415, 375);
    m_address = addButton<QRadioButton>(frame, "address", "Email Address", 240, 2760, 1695, 255);
    addRowLabel(frame, "Label5", "Prevent Command Typo (i.e \"!notee\" instead of \"!note\")", 120,
                3120, 4935, 255);
    m_Label6 = addToggle(frame, "Label6", 360, 3360, 4215, 255, &frmoptions::Label6_Click);
    addRowLabel(frame, "Label13", "Show Last Thing Contact Said", 120, 3720, 4935, 255);
    m_Label12 = addToggle(frame, "Label12", 360, 3960, 4215, 255, &frmoptions::Label12_Click);
}

void frmoptions::buildSigningIn()
{
    QFrame *frame = addSection(1, "signingin", 5655, 3855);
    const QDir media(m_services.mediaFolder);
    addRowLabel(frame, "Label9", "Inital Sign In Status", 120, 960, 3255, 255);
    m_Combo1 = named(new QComboBox(frame), "Combo1");
    m_Combo1->setEditable(true);
    m_Combo1->setInsertPolicy(QComboBox::NoInsert);
    m_Combo1->addItems(StatusNames);
    // Not one of the status names, so OK would refuse it; Form_Load replaces it with the stored
    // status or "Online".
    m_Combo1->setEditText(QStringLiteral("Status"));
    place(m_Combo1, 360, 1320, 2175, 315);
    // The combo and its inner line edit are separate objects and either can receive a key press,
    // so both are filtered.
    m_Combo1->installEventFilter(this);
    m_Combo1->lineEdit()->installEventFilter(this);

    addRowLabel(frame, "Label10", "Sign In Progress", 120, 1800, 4815, 255);
    m_Check1 = addButton<QCheckBox>(frame, "Check1", "Enabled", 360, 2160, 1455, 255);
    connect(m_Check1, &QCheckBox::toggled, this, &frmoptions::Check1_Click);
    addLabel(frame, "Label7", QStringLiteral("Show in:"), 600, 2520, 1335, 255, false);
    m_mw = addButton<QCheckBox>(frame, "mw", "Messenger Window", 840, 2760, 1815, 375);
    m_ti = addButton<QCheckBox>(frame, "ti", "Tray Icon Tool Tip", 840, 3120, 1815, 255);
    // Tracking lets a mere hover over a box bring up its preview picture.
    for (QCheckBox *box : {m_mw, m_ti}) {
        box->setMouseTracking(true);
        box->installEventFilter(this);
    }
    // Both previews occupy the same place, so showing one goes with hiding the other.
    m_mwi = addImage(frame, "mwi", QPixmap(media.filePath(QStringLiteral("options-mwi.png"))), 3000,
                     2040, 1980, 750, true);
    m_tii = addImage(frame, "tii", QPixmap(media.filePath(QStringLiteral("options-tii.png"))), 3000,
                     2040, 1980, 750, true);
    m_mwi->hide();
    m_tii->hide();
}

void frmoptions::buildTimestamps()
{
    QFrame *frame = addSection(2, "tsmessages", 5415, 3945);
    QWidget *Picture2 = addPicture(frame, "Picture2", 120, 960, 1935, 255);
    m_Check2 = addButton<QCheckBox>(Picture2, "Check2", "Enabled", 0, 0, 975, 255);
    addRowLabel(frame, "Label8", "Prefix", 120, 1320, 2415, 255);
    addRowLabel(frame, "Label16", "Postfix", 2040, 1320, 2415, 255);
    m_prefix = named(new QLineEdit(QStringLiteral("["), frame), "prefix");
    // One character is the limit for the prefix and the postfix; a longer stored value is cut when
    // it is loaded.
    m_prefix->setMaxLength(1);
    place(m_prefix, 360, 1560, 975, 285);
    m_postfix = named(new QLineEdit(QStringLiteral("]"), frame), "postfix");
    m_postfix->setMaxLength(1);
    place(m_postfix, 2280, 1560, 975, 285);
    m_Label18 = addRowLabel(frame, "Label18", "Color:", 120, 1920, 3255, 255);
    // Holding the two colour buttons in one container lets Form_Load hide them together.
    m_Picture3 = addPicture(frame, "Picture3", 360, 2160, 1095, 735);
    m_red = addButton<QRadioButton>(m_Picture3, "red", "Red", 120, 0, 1335, 375);
    m_black = addButton<QRadioButton>(m_Picture3, "black", "Black", 120, 360, 1095, 195);
}

// The label numbers do not follow the rows: Label4 is for closing a window and Label3 for opening
// one. Form_Load and Command2_Click depend on this pairing.
void frmoptions::buildAlerts()
{
    QFrame *frame = addSection(4, "alerts", 5655, 3975);
    addLabel(frame, "Label17", QStringLiteral("Change the way you are alerted on contact actions."),
             120, 960, 4935, 255, false);
    addRowLabel(frame, "Label24", "Alert when a user goes offline", 360, 1320, 2655, 255);
    m_Label2 = addToggle(frame, "Label2", 480, 1560, 855, 255, &frmoptions::Label2_Click);
    addRowLabel(frame, "Label25", "Alert when a user closes a conversation window", 360, 1920, 4815,
                255);
    m_Label4 = addToggle(frame, "Label4", 480, 2160, 1095, 255, &frmoptions::Label4_Click);
    addRowLabel(frame, "Label26", "Alert when a user open a conversation window", 360, 2520, 4335,
                255);
    m_Label3 = addToggle(frame, "Label3", 480, 2760, 1215, 255, &frmoptions::Label3_Click);
    addRowLabel(frame, "Label27", "Alert when a user joins a conversation window", 360, 3120, 4335,
                255);
    m_Label15 = addToggle(frame, "Label15", 480, 3360, 1455, 375, &frmoptions::Label15_Click);
}

void frmoptions::buildWindowRename()
{
    QFrame *frame = addSection(5, "windowrename", 5655, 3855);
    const QDir media(m_services.mediaFolder);
    m_Check3 = addButton<QCheckBox>(frame, "Check3", "Enabled", 120, 960, 1935, 255);
    const QString designCaption = QStringLiteral("Enter Window Caption...");
    m_Text1 = named(new QLineEdit(designCaption, frame), "Text1");
    m_Text1->setMaxLength(100);
    place(m_Text1, 120, 1320, 2775, 285);
    m_Image15 =
        addImage(frame, "Image15", QPixmap(media.filePath(QStringLiteral("options-window.png"))),
                 3000, 1200, 2385, 840, false);
    // The preview starts with the box's own text, so it is right even when loading leaves the
    // box as it was.
    m_Label11 = addLabel(frame, "Label11", designCaption, 3480, 1320, 1935, 255, false);
    // The size is set in pixels so that the preview text keeps its height within the picture
    // whatever the screen's resolution.
    QFont previewFont = dialogFont();
    previewFont.setPixelSize(12);
    previewFont.setBold(true);
    m_Label11->setFont(previewFont);
    QPalette white = m_Label11->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_Label11->setPalette(white);
    m_Label11->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Connected after the first texts are set, so building the section does not change frmTitle.
    connect(m_Check3, &QCheckBox::toggled, this, &frmoptions::Check3_Click);
    connect(m_Text1, &QLineEdit::textChanged, this, &frmoptions::Text1_Change);
}

// Fills the controls from frmTitle and the settings store, then repairs empty values. Several of
// these assignments emit signals, so Check3_Click, Text1_Change and Check1_Click may run in the
// middle of it.
void frmoptions::Form_Load()
{
    const QDir media(m_services.mediaFolder);
    // The look-up result is used unchecked, so every name in BannerMovies must have been
    // registered by addSection.
    for (const char *name : BannerMovies)
        m_banners.value(QString::fromLatin1(name))
            ->setMovie(media.filePath(QString::fromLatin1(name) + QStringLiteral(".swf")));

    frmTitle &title = m_services.title;
    // The box starts unticked, so this emits a signal only when the title's box is ticked;
    // Check3_Click then runs at once and saves the title settings.
    m_Check3->setChecked(title.Check1->isChecked());
    m_Text1->setText(title.Text1->text());
    // With renaming off, both text boxes fall back to MessengerCaption and the one here is locked.
    if (!title.Check1->isChecked()) {
        title.Text1->setText(QString::fromLatin1(MessengerCaption));
        m_Text1->setText(QString::fromLatin1(MessengerCaption));
        m_Text1->setEnabled(false);
    } else {
        m_Text1->setEnabled(true);
    }

    // The hidden colour buttons are still loaded below and stored by OK, so the stored choice
    // survives.
    if (!m_services.library.IsOtherAddOnInstalled()) {
        m_Picture3->hide();
        m_Label18->hide();
    }

    // The highest frame index, not a count. The loop meets no frame at 3, where value() gives
    // null.
    m_LastSection = 5;
    for (int index = 0; index <= m_LastSection; ++index) {
        if (QFrame *frame = m_Frame2.value(index))
            frame->hide();
    }
    m_Frame2.value(0)->show();

    const SettingsStore &settings = m_services.settings;
    // Stored texts are read as UTF-8, matching the toUtf8 calls in Command2_Click.
    const auto text = [&](Options::Key key) {
        return QString::fromUtf8(Options::text(settings, key));
    };
    // The switches show what is stored: a missing constants option shows as off, though the
    // relay counts it as on.
    const auto holdsOn = [&](Options::Key key) { return Options::holdsOn(settings, key); };
    m_prefix->setText(text(Options::TsPrefix));
    m_postfix->setText(text(Options::TsPostfix));
    (Options::isOn(settings, Options::TsColor) ? m_black : m_red)->setChecked(true);
    (Options::isOn(settings, Options::CallBy) ? m_fn : m_address)->setChecked(true);
    m_Check1->setChecked(holdsOn(Options::Progress));
    m_Combo1->setEditText(text(Options::InitialStatus));
    setToggle(m_Label1, holdsOn(Options::UserIsTyping));
    setToggle(m_Label12, holdsOn(Options::LastThing));
    setToggle(m_Label21, holdsOn(Options::Constants));
    m_Check2->setChecked(holdsOn(Options::Timestamp));
    m_ti->setChecked(holdsOn(Options::TrayIcon));
    m_mw->setChecked(holdsOn(Options::MessengerWindow));
    setToggle(m_Label2, holdsOn(Options::AlertOffline));
    setToggle(m_Label6, holdsOn(Options::PreventTypo));
    setToggle(m_Label3, holdsOn(Options::AlertOpenWindow));
    setToggle(m_Label15, holdsOn(Options::AlertJoinWindow));
    setToggle(m_Label4, holdsOn(Options::AlertCloseWindow));

    if (m_Combo1->currentText().isEmpty())
        m_Combo1->setEditText(QStringLiteral("Online"));
    // An empty prefix resets the pair: an empty prefix with postfix ">" becomes "[" and "]". A
    // prefix "(" with an empty postfix stays as it is here and is reset only by OK.
    if (m_prefix->text().isEmpty()) {
        m_prefix->setText(QStringLiteral("["));
        m_postfix->setText(QStringLiteral("]"));
    }
    // Set directly because toggled fires only on a change: if progress is stored as off, Check1
    // stays unticked as built, Check1_Click never runs and the two boxes would remain enabled.
    m_mw->setEnabled(m_Check1->isChecked());
    m_ti->setEnabled(m_Check1->isChecked());
    m_Text1->end(false);

    // A window under wine is known from an earlier look-up: asked now, the client's hidden
    // window is known when the first run's OK sends it the shut-down message.
    if (RestartMessenger)
        (void)m_services.windows.findWindow(HiddenWindowClass);
}

// Checks the input, stores every option, closes the window and, on a first run, goes through
// firstRun. A refused status returns before anything is stored and leaves the window open.
void frmoptions::Command2_Click()
{
    const bool byFriendlyName = m_fn->isChecked();
    // If either bracket is missing both are replaced, so "(" with an empty postfix is stored as
    // "[" and "]".
    if (m_postfix->text().isEmpty() || m_prefix->text().isEmpty()) {
        m_prefix->setText(QStringLiteral("["));
        m_postfix->setText(QStringLiteral("]"));
    }
    const bool black = m_black->isChecked();
    // The match is exact and case-sensitive: "online" is refused.
    if (!StatusNames.contains(m_Combo1->currentText())) {
        ask(this, QMessageBox::Critical, QStringLiteral("Please select an inital sign in status."),
            QMessageBox::Ok);
        return;
    }

    // The colour is the switch's state; the label's text is not consulted.
    const auto on = [](const QLabel *label) { return foreColor(label) == Qt::black; };
    // The count must equal the number of rows. A spare element would be value-initialised and
    // written to the store as well.
    const std::array<std::pair<Options::Key, bool>, 13> switches{{
        {Options::UserIsTyping, on(m_Label1)},
        {Options::AlertOffline, on(m_Label2)},
        {Options::AlertOpenWindow, on(m_Label3)},
        {Options::AlertCloseWindow, on(m_Label4)},
        {Options::AlertJoinWindow, on(m_Label15)},
        {Options::Constants, on(m_Label21)},
        {Options::Timestamp, m_Check2->isChecked()},
        {Options::CallBy, byFriendlyName},
        {Options::PreventTypo, on(m_Label6)},
        {Options::Progress, m_Check1->isChecked()},
        {Options::MessengerWindow, m_mw->isChecked()},
        {Options::TrayIcon, m_ti->isChecked()},
        {Options::LastThing, on(m_Label12)},
    }};
    // A refused write is passed over; the keys after it are still stored.
    SettingsStore &settings = m_services.settings;
    (void)Options::setText(settings, Options::InitialStatus, m_Combo1->currentText().toUtf8());
    for (const auto &[key, value] : switches)
        (void)Options::setOn(settings, key, value);
    (void)Options::setText(settings, Options::TsPrefix, m_prefix->text().toUtf8());
    (void)Options::setText(settings, Options::TsPostfix, m_postfix->text().toUtf8());
    (void)Options::setOn(settings, Options::TsColor, black);

    // The flag is copied for the test below and then cleared, because closeEvent turns down a
    // close while it is still true.
    const bool firstRun = RestartMessenger;
    RestartMessenger = false;
    // The steps below still need this object: it goes once they are done.
    setAttribute(Qt::WA_DeleteOnClose, false);
    close();
    // The local variable hides the method of the same name, hence the explicit this.
    if (firstRun)
        this->firstRun();
    m_services.title.savesettings();
    // Deletion waits for the event loop, so this method can return first. It comes after firstRun,
    // whose message boxes can run event loops of their own.
    deleteLater();
}

// Sends the shut-down message to the client's hidden window, waits for the user to confirm the
// sign-out, then starts the client and offers help. The confirmation has to come before the start,
// or the client could be launched while the old one is still leaving. The boxes have no parent
// because the options window is already closed.
void frmoptions::firstRun()
{
    WindowSystem &windows = m_services.windows;
    windows.sendMessage(windows.findWindow(HiddenWindowClass), ShutdownMessage, 1,
                        WindowSystem::AddressOfZero);
    ask(nullptr, QMessageBox::Information,
        QStringLiteral("You are about to be signed out of MSN Messenger.\n\n"
                       "Please click \"OK\" once you are fully signed out of MSN Messenger."),
        QMessageBox::Ok);
    // A client that cannot be started is not reported: the help offer follows all the same.
    (void)m_services.launcher.startProgram(QString::fromLatin1(MessengerProgram));
    if (ask(nullptr, QMessageBox::Question,
            QStringLiteral("This is your first time using Project Quorvex.\n\n"
                           "Would you like to view the help dialog to understand \n"
                           "all of Project Quorvex's Features?"),
            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
        m_services.showHelp();
}

// Goes through closeEvent, so on a first run Cancel is refused too. Unsaved options are dropped,
// but caption changes have already reached frmTitle and are not undone.
void frmoptions::Command1_Click()
{
    close();
}

// Guards every way of closing, whether by Cancel, OK or the title bar. An ignored close also keeps
// the object alive, as deletion follows only an accepted one.
void frmoptions::closeEvent(QCloseEvent *event)
{
    if (RestartMessenger) {
        ask(this, QMessageBox::Critical,
            QStringLiteral("Please select some settings before running Project Quorvex"),
            QMessageBox::Ok);
        event->ignore();
        return;
    }
    event->accept();
}

// Hides all frames before showing the chosen one: for index 4, frames 0, 1, 2, 4 and 5 are hidden
// and 4 is shown again. An index without a frame would leave the area empty.
void frmoptions::UserControl11_click(int Index)
{
    // No frame 3: that index is passed over.
    for (int index = 0; index <= m_LastSection; ++index) {
        if (QFrame *frame = m_Frame2.value(index))
            frame->hide();
    }
    if (QFrame *frame = m_Frame2.value(Index))
        frame->show();
}

QColor frmoptions::foreColor(const QLabel *label)
{
    return label->palette().color(QPalette::WindowText);
}

void frmoptions::setForeColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Anything but black counts as off and is switched on, so red turns to black and black to red.
void frmoptions::toggle(QLabel *label)
{
    setToggle(label, foreColor(label) != Qt::black);
}

// Colour and text change together here. Setting one alone would let the label show something other
// than what OK stores.
void frmoptions::setToggle(QLabel *label, bool on)
{
    setForeColor(label, on ? Qt::black : Qt::red);
    label->setText(on ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
}

void frmoptions::Check1_Click()
{
    // The ticks stay: OK stores them whatever the master switch says.
    m_mw->setEnabled(m_Check1->isChecked());
    m_ti->setEnabled(m_Check1->isChecked());
}

// Called for each move over the box; repeated show and hide calls change nothing.
void frmoptions::mw_MouseMove()
{
    m_mwi->show();
    m_tii->hide();
}

void frmoptions::ti_MouseMove()
{
    m_tii->show();
    m_mwi->hide();
}

// The frame's index is not used: free space in any section hides both previews.
void frmoptions::Frame2_MouseMove(int)
{
    m_mwi->hide();
    m_tii->hide();
}

// The code is passed by reference, and zero tells eventFilter to drop the key.
void frmoptions::Combo1_KeyPress(int &KeyAscii)
{
    // The status is chosen from the list, never typed.
    KeyAscii = 0;
}

// Zeroing the code has no further effect in keyPressEvent, which accepts the event either way.
void frmoptions::Form_KeyDown(int &KeyCode, int)
{
    KeyCode = 0;
}

void frmoptions::Form_KeyUp(int &KeyCode, int)
{
    KeyCode = 0;
}

void frmoptions::Form_KeyPress(int &KeyAscii)
{
    KeyAscii = 0;
}

// Passes the tick on to frmTitle at once, without waiting for OK. The title's box is set before
// its Check1_Click is called. On unticking, the caption is put back after the save, and changing
// m_Text1 then runs Text1_Change.
void frmoptions::Check3_Click()
{
    frmTitle &title = m_services.title;
    title.Check1->setChecked(m_Check3->isChecked());
    title.Check1_Click();
    title.savesettings();
    if (!title.Check1->isChecked()) {
        title.Text1->setText(QString::fromLatin1(MessengerCaption));
        m_Text1->setText(QString::fromLatin1(MessengerCaption));
        m_Text1->setEnabled(false);
    } else {
        m_Text1->setEnabled(true);
    }
}

// Runs on each edit, typed or set by code. The text goes into the title's box before ChangeTitle,
// which takes no argument. Nothing is saved here; that happens in Check3_Click and Command2_Click.
void frmoptions::Text1_Change()
{
    frmTitle &title = m_services.title;
    title.Text1->setText(m_Text1->text());
    title.ChangeTitle();
    m_Label11->setText(m_Text1->text());
}

// Every message box of this window goes through here, so m_messageBox alone decides how they are
// shown.
QMessageBox::StandardButton frmoptions::ask(QWidget *parent, QMessageBox::Icon icon,
                                            const QString &text,
                                            QMessageBox::StandardButtons buttons)
{
    return m_messageBox(parent, icon, text, buttons);
}

// True when no child control holds the window's focus, which is when a key press is meant for the
// window itself.
bool frmoptions::keyForWindow() const
{
    const QWidget *focus = focusWidget();
    return focus == nullptr || focus == this;
}

// Keys that a focused control leaves unhandled also arrive here and go on to the base class. Keys
// for the window itself are consumed, so they do not travel to a parent.
void frmoptions::keyPressEvent(QKeyEvent *event)
{
    if (!keyForWindow()) {
        QWidget::keyPressEvent(event);
        return;
    }
    int KeyCode = event->key();
    Form_KeyDown(KeyCode, int(event->modifiers()));
    // Keys such as Shift or the arrows carry no text, and reading the first character would then
    // be out of range.
    if (!event->text().isEmpty()) {
        int KeyAscii = event->text().at(0).unicode();
        Form_KeyPress(KeyAscii);
    }
    event->accept();
}

void frmoptions::keyReleaseEvent(QKeyEvent *event)
{
    if (!keyForWindow()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    int KeyCode = event->key();
    Form_KeyUp(KeyCode, int(event->modifiers()));
    event->accept();
}

// Serves the switch labels, the section frames, the two preview boxes and the status combo. Apart
// from the swallowed combo keys, events go on to their control after being looked at.
bool frmoptions::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        // For a frame or a check box the cast gives null, and looking up null in m_toggles gives a
        // null handler, so nothing is called.
        auto *label = qobject_cast<QLabel *>(watched);
        const auto handler = m_toggles.value(label);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The widget that took the press also gets the release, so the position is tested:
        // pressing a label and letting go elsewhere does not switch it.
        if (handler && mouse->button() == Qt::LeftButton &&
            label->rect().contains(mouse->position().toPoint()))
            (this->*handler)();
        break;
    }
    case QEvent::MouseMove: {
        if (watched == m_mw) {
            mw_MouseMove();
            break;
        }
        if (watched == m_ti) {
            ti_MouseMove();
            break;
        }
        // A move over one of the frame's controls reaches the frame too; only its free spots
        // count.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Without the childAt test, a move over m_mw that travels up to the frame would hide the
        // preview that mw_MouseMove has just shown.
        for (auto it = m_Frame2.cbegin(); it != m_Frame2.cend(); ++it) {
            if (watched == it.value() && !it.value()->childAt(mouse->position().toPoint()))
                Frame2_MouseMove(it.key());
        }
        break;
    }
    case QEvent::KeyPress:
        if (watched == m_Combo1 || watched == m_Combo1->lineEdit()) {
            const auto *key = static_cast<QKeyEvent *>(event);
            // Delete, the arrows and the like type no character and keep their effect.
            if (!key->text().isEmpty() && key->key() != Qt::Key_Delete) {
                // Combo1_KeyPress sets the code to zero, so keys that carry text, Backspace
                // included, stop here and the shown status cannot be typed over.
                int KeyAscii = key->text().at(0).unicode();
                Combo1_KeyPress(KeyAscii);
                if (KeyAscii == 0)
                    return true;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void frmoptions::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_header);
    // In pixels the vertical line is at x 190 and the horizontal ones at y 63 and 356. The white
    // area spans columns 191 to 558 and rows 64 to 355, so it fits between the lines without
    // covering them.
    const int left = Twips::toPixels(2850);
    const int top = Twips::toPixels(945);
    const int bottom = Twips::toPixels(5340);
    // The sections' frames differ in size: a white ground behind them all keeps the area even.
    painter.fillRect(QRect(left + 1, top + 1, width() - left - 1, bottom - top - 1), Qt::white);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawLine(0, top, width(), top);
    painter.drawLine(left, top, left, bottom);
    painter.drawLine(0, bottom, width(), bottom);
}
