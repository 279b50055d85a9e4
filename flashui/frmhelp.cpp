/*
 * Draws the help window's frame by hand and fills it with one page per topic. The constructor
 * loads the pictures, makes a button for each row of Topics, lets buildPages create the frames,
 * and ends with Form_Load, which needs those frames. Buttons and frames sit in two maps under the
 * same element number, so a click needs just that number to reach showPage. PageWriter does the
 * layout: it measures wrapped texts and moves a running height down the page. The message-constant
 * page differs in that its six labels get new texts on each click of its Next button.
 */
#include "frmhelp.h"

#include "DialogFont.h"
#include "FlashButton.h"
#include "ProgramIcon.h"
#include "PropertyBag.h"
#include "Twips.h"
#include "WindowFlags.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <array>

namespace {

// Both texts go through QString::fromLatin1 before they are shown, so a character outside ASCII in
// a UTF-8 source would come out garbled. Empty strings leave a row blank.
struct Constant
{
    const char *title;
    const char *sub;
};

// Title1/Sub1, Title2/sub2, Title3/sub3 of each message-constant page.
const std::array<std::array<Constant, 3>, 4> ConstantPages{{
    {{{"Current Winamp Song", "Type <ws> into your message. Remember w = winamp, s = song."},
      {"Current Email Address", "Type <me> into your message. Remember m = my, e = email."},
      {"Current Nick Name", "Type <mn> into your message. Remember m = my, n = nickname."}}},
    {{{"Contact Email Address", "Type <ce> into your message. Remember c = contact, e = email."},
      {"Contact Nick Name", "Type <cn> into your message. Remember c = contact, n = nickname."},
      {"Time", "Type <t> into your message."}}},
    {{{"Date", "Type <d> into your message."},
      {"", ""},
      {"Computer Uptime", "Type <ut> into your message. Remember u = up, t = time."}}},
    {{{"Total Ram (Physically In Computer)",
       "Type <tr> into your message. Remember t = total, r = ram."},
      {"Used Ram", "Type <ur> into your message. Remember u = used, r = ram."},
      {"Ram Usage (In Percentage, shows '%' also)",
       "Type <ru> into your message. Remember r = ram, u = usage."}}},
}};

// The element number ties together the button, its icon file and its page; the position in Topics
// decides only how far down the button stands. Row 1 holds element 5, so that button sits at 1080
// + 600 = 1680 twips, loads help-topic-5.png and opens page 5.
struct Topic
{
    int element;
    const char *caption;
};

// The topic menu from top to bottom; each element shows the page of its own number.
const std::array<Topic, 7> Topics{{
    {0, "   Winamp Nick Name"},
    {5, "   Winamp Contol"},
    {7, "   Nick Name Change"},
    {2, "   Random Message Color"},
    {3, "   Web Engines"},
    {1, "   Message Constants"},
    {6, "   Notes"},
}};

// A command word such as "!winamp" is typed as one, so a line never breaks after its "!".
QString joinCommandWords(QString text)
{
    // The lookahead demands a word character after the "!", so one that ends a sentence is left
    // alone. U+2060 is an invisible word joiner; it stays in the label's text, so that text no
    // longer equals the literal it came from.
    static const QRegularExpression bang(QStringLiteral("!(?=\\w)"));
    return text.replace(bang, QStringLiteral("!\u2060"));
}

QLabel *makeLabel(QWidget *parent, const QString &text, bool bold)
{
    auto *label = new QLabel(joinCommandWords(text), parent);
    // Texts such as "<d>" are shown as they are, never taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (bold) {
        // Starting from the label's own font keeps the inherited family and size.
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    return label;
}

// Stacks a page's texts from top to bottom, each as tall as its wrapped text.
class PageWriter
{
public:
    static constexpr int Margin = 8;
    static constexpr int Indent = 14;
    static constexpr int BulletWidth = 18;

    PageWriter(QWidget *page, const QPixmap &bullet) : m_page(page), m_bullet(bullet) {}

    // The top of the next item, in pixels from the page's top. It is public because buildPages
    // widens, narrows and even rewinds the gaps between items.
    int y = 4;

    void heading(const QPixmap &picture)
    {
        auto *image = new QLabel(m_page);
        image->setPixmap(picture);
        image->setGeometry(Margin - 2, y, picture.width(), picture.height());
        // A picture that failed to load has height 0, so the texts then simply start 6 pixels
        // further down.
        y += picture.height() + 6;
    }

    QLabel *text(const QString &text, bool bold = false, int indent = 0, int width = 0)
    {
        // A width of 0 is resolved in place to whatever is left of the page. With an indent of 14
        // the text starts at 22 and gets the page's width less 30.
        QLabel *label = makeLabel(m_page, text, bold);
        place(label, Margin + indent, width);
        return label;
    }

    // A bold title with its explanation below it, indented.
    void entry(const QString &title, const QString &text)
    {
        this->text(title, true);
        // place leaves 4 pixels under the title; taking back 3 puts the explanation 1 pixel below
        // it. The 3 added afterwards make the gap to the next entry 7.
        y -= 3;
        this->text(text, false, Indent);
        y += 3;
    }

    // A label that shows one of several texts: as tall as the tallest of them. A little less
    // room between the letters keeps the longest constant line on one line.
    QLabel *fixedText(const QStringList &texts, bool bold, int indent, double tracking = 0)
    {
        // The list must not be empty, since first is called on it without a check.
        QLabel *label = makeLabel(m_page, texts.first(), bold);
        // Spacing changes where lines wrap, so it has to be set before the heights are measured.
        if (tracking != 0) {
            QFont font = label->font();
            font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
            label->setFont(font);
        }
        const int width = m_page->width() - Margin - indent - 2;
        int height = 0;
        // Each text is put into the label in turn just to measure it. Reserving the greatest
        // height means a later change of text neither gets cut off nor shifts what stands below.
        for (const QString &text : texts) {
            label->setText(text);
            height = qMax(height, label->heightForWidth(width));
        }
        label->setText(texts.first());
        label->setGeometry(Margin + indent, y, width, height);
        y += height + 2;
        return label;
    }

    // A bullet picture and its text; returns the picture.
    QLabel *bullet(const QString &text, int width = 0)
    {
        auto *image = new QLabel(m_page);
        image->setPixmap(m_bullet);
        // Placed before the text is added, because that call moves y on. The text starts at 8 + 18
        // = 26, to the right of the picture.
        image->setGeometry(Margin, y + 1, m_bullet.width(), m_bullet.height());
        this->text(text, false, BulletWidth, width);
        return image;
    }

    // Takes an absolute height and sets y from it instead of adding to it, so the writer continues
    // 7 pixels below the rule wherever it stood before.
    void line(int top)
    {
        auto *rule = new QWidget(m_page);
        rule->setAutoFillBackground(true);
        QPalette black = rule->palette();
        black.setColor(QPalette::Window, Qt::black);
        rule->setPalette(black);
        rule->setGeometry(Twips::toPixels(75), top, Twips::toPixels(5340 - 75), 1);
        y = top + 7;
    }

private:
    void place(QLabel *label, int left, int width)
    {
        if (width <= 0)
            width = m_page->width() - Margin - left;
        // The height depends on the page's width, so the page must have its final size before
        // anything is written on it; addPage sees to that.
        const int height = label->heightForWidth(width);
        label->setGeometry(left, y, width, height);
        y += height + 4;
    }

    QWidget *m_page;
    QPixmap m_bullet;
};

} // namespace

frmhelp::frmhelp(const QString &mediaFolder, QWidget *parent)
    : QWidget(parent, FixedDialog), m_mediaFolder(mediaFolder)
{
    // The window deletes itself on closing, so it must be created with new, and callers must not
    // use the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Project Quorvex - Help"));
    setWindowIcon(programIcon(mediaFolder));
    // The pages measure their texts while they are being built, so the font has to be set before
    // buildPages runs.
    setFont(dialogFont());
    setFixedSize(Twips::toPixels(8490), Twips::toPixels(6555));

    const QDir media(mediaFolder);
    // Both pictures are members because they are needed later: the banner at every repaint, the
    // bullet by each PageWriter, which copies it. The bullet must therefore be loaded before
    // buildPages.
    m_banner = QPixmap(media.filePath(QStringLiteral("help-banner.png")));
    m_bullet = QPixmap(media.filePath(QStringLiteral("help-bullet.png")));

    for (int row = 0; row < int(Topics.size()); ++row) {
        const int element = Topics[row].element;
        auto *button = new FlashButton(mediaFolder, this);
        const QString icon = QStringLiteral("help-topic-%1.png").arg(element);
        button->UserControl_ReadProperties({
            {QStringLiteral("icon"), QPixmap(media.filePath(icon))},
            {QStringLiteral("caption"), QString::fromLatin1(Topics[row].caption)},
        });
        button->setGeometry(Twips::rect(120, 1080 + 600 * row, 2565, 525));
        // The element number is captured by value, so each button keeps its own after the loop has
        // moved on.
        connect(button, &FlashButton::click, this,
                [this, element] { UserControl11_click(element); });
        m_UserControl11.insert(element, button);
    }

    buildPages();

    // Parented to the window and not to a page, so this note stays in view whichever topic is
    // chosen. It starts at 5445 twips, below the tallest pages, which end at 1080 + 4200 = 5280.
    auto *Image3 = new QLabel(this);
    Image3->setPixmap(m_bullet);
    Image3->setGeometry(Twips::rect(2955, 5505, 195, 195));
    QLabel *Label9 = makeLabel(
        this,
        QStringLiteral("Although commands are sent they are NOT visible to anyone but yourself."),
        false);
    // Two lines of this font fit between the separators above and below the note.
    Label9->setGeometry(Twips::rect(3225, 5445, 5250, 390));

    m_Command1 = new QPushButton(QStringLiteral("&OK"), this);
    m_Command1->setGeometry(Twips::rect(7080, 6000, 1215, 375));
    connect(m_Command1, &QPushButton::clicked, this, &frmhelp::Command1_Click);

    // Must follow buildPages. Child frames that were never hidden would all appear together with
    // the window, one on top of the other.
    Form_Load();
}

frmhelp::~frmhelp() = default;

// Every page gets the same top left corner, so the frames overlap and showPage has to keep all but
// one hidden. The index is the topic's element number, and adding a page under a number already
// used would replace the older entry in the map.
QFrame *frmhelp::addPage(int index, int width, int height)
{
    auto *page = new QFrame(this);
    page->setFrameShape(QFrame::NoFrame);
    page->setAutoFillBackground(true);
    QPalette white = page->palette();
    white.setColor(QPalette::Window, Qt::white);
    page->setPalette(white);
    page->setGeometry(Twips::rect(3000, 1080, width, height));
    m_Frame2.insert(index, page);
    return page;
}

void frmhelp::buildPages()
{
    const QDir media(m_mediaFolder);
    // The number in the file name is the page's element number, the same one given to addPage.
    const auto heading = [&](int page) {
        return QPixmap(media.filePath(QStringLiteral("help-heading-%1.png").arg(page)));
    };
    const auto q = [](const char *text) { return QString::fromLatin1(text); };

    {
        PageWriter page(addPage(0, 5370, 4185), m_bullet);
        page.heading(heading(0));
        page.text(q("To Enable:"), true);
        page.text(q("Type \"!winamp\" (without quotes) into a converation window, followed by the "
                    "song title prefix."));
        page.text(q("e.g. !winamp John - Listening to:"), true, PageWriter::Indent);
        page.text(q("e.g. !winamp John (<d>) - Listening to:"), true, PageWriter::Indent);
        page.y += 6;
        page.text(q("To Disable (Once Enabled):"), true);
        page.text(q("Type \"!winamp\" (without quotes) into a converation window."));
        page.text(q("e.g. !winamp"), true, PageWriter::Indent);
        page.y += 6;
        // Puts the bold word and its sentence on one line. The height is remembered, the label is
        // shrunk from the full page width to its text, and y is set back before the sentence is
        // written. If the word is 30 pixels wide, the sentence is indented by 34 and starts at 42.
        const int top = page.y;
        QLabel *note = page.text(q("Note:"), true);
        note->adjustSize();
        page.y = top;
        page.text(q("Your nick name will be returned to what it was."), false, note->width() + 4);
    }

    {
        PageWriter page(addPage(1, 5445, 4200), m_bullet);
        page.heading(heading(1));
        page.text(q("These constants are easy ways of telling your contact information."));
        page.y += 2;
        QList<QLabel *> labels;
        for (int row = 0; row < 3; ++row) {
            QStringList titles;
            QStringList subs;
            // Collects the texts that one row shows across all constant pages, so that fixedText
            // can reserve room for the tallest.
            for (const auto &constants : ConstantPages) {
                titles.append(q(constants[row].title));
                subs.append(q(constants[row].sub));
            }
            labels.append(page.fixedText(titles, true, 0));
            // fixedText leaves 2 pixels below a label; removing them joins the title to its
            // explanation, and the 5 added after that one separate the rows by 7.
            page.y -= 2;
            labels.append(page.fixedText(subs, false, PageWriter::Indent - 4, -0.2));
            page.y += 5;
        }
        // The loop appended a title and then its explanation for each row, so even positions are
        // titles and odd ones explanations.
        m_Title1 = labels[0];
        m_Sub1 = labels[1];
        m_Title2 = labels[2];
        m_sub2 = labels[3];
        m_Title3 = labels[4];
        m_sub3 = labels[5];

        // The button has a fixed place on the page, and the text beside it is fitted around it.
        // The bullet's text starts at 26 and its width is the button's left edge less 32, so it
        // ends 6 pixels before the button.
        const QRect next = Twips::rect(3720, 2520, 1455, 615);
        page.y = next.top() + 2;
        page.bullet(q("To preview what constants will look like send command !preview then the "
                      "constant."),
                    next.left() - PageWriter::Margin - PageWriter::BulletWidth - 6);
        // Continues below whichever reaches further down, the wrapped text or the button.
        page.y = qMax(page.y, next.bottom() + 6);
        page.bullet(q("You can use message contants in !nick nickname changes and !winamp "
                      "prefixes."));
        page.line(Twips::toPixels(3840));
        page.text(q("Constants are only visible to the recipient"));

        // A child of the page, so it is hidden and shown along with it.
        m_FlashButton1 = new FlashButton(m_mediaFolder, m_Frame2.value(1));
        m_FlashButton1->UserControl_ReadProperties({
            {QStringLiteral("icon"), QPixmap(media.filePath(QStringLiteral("help-next.png")))},
            {QStringLiteral("caption"), q(" Next")},
            {QStringLiteral("whitebg"), true},
        });
        m_FlashButton1->setGeometry(next);
        connect(m_FlashButton1, &FlashButton::click, this, &frmhelp::FlashButton1_click);
    }

    {
        PageWriter page(addPage(2, 5370, 4200), m_bullet);
        page.heading(heading(2));
        page.text(q("To Enable:"), true);
        page.text(q("Type \"!rancolor\" (without quotes) into a converation window."));
        page.y += 6;
        page.text(q("To Disable (Once Enabled):"), true);
        page.text(q("Type \"!rancolor\" (without quotes) into a converation window."));
        page.y += 6;
        page.bullet(q("You will not see the random colors."));
        m_Image5 = page.bullet(q("Color can also be spelt 'colour'."));
        // A QLabel has no clicked signal, so eventFilter watches the picture's mouse events
        // instead.
        m_Image5->installEventFilter(this);
    }

    {
        PageWriter page(addPage(3, 5445, 4200), m_bullet);
        page.heading(heading(3));
        page.text(q("These commands allow you to easily access web engines such as Google."));
        page.y += 4;
        page.entry(q("Google"),
                   q("Type !google followed by your query into a conversation window."));
        page.entry(q("Dictionary"),
                   q("Type !dictionary followed by your query into a conversation window."));
        page.entry(q("Thesarus"),
                   q("Type !thesaurus followed by your query into a conversation window."));
        page.entry(q("Acronym"),
                   q("Type !acronym followed by your query into a conversation window."));
    }

    {
        // The numbering skips 4. Pages are found by number, so the order in which they are built
        // does not matter.
        PageWriter page(addPage(5, 5445, 4200), m_bullet);
        page.heading(heading(5));
        page.entry(q("Next Winamp Song"),
                   q("Type \"!winamp next\" (without quotes) into a converation window."));
        page.entry(q("Previous Winamp Song"),
                   q("Type \"!winamp prev\" (without quotes) into a converation window."));
        page.entry(q("Pause/Play Winamp"), q("To toggle pause/play type \"!winamp pause\" (without "
                                             "quotes) into a converation window."));
        page.entry(q("Stop Winamp Song"),
                   q("Type \"!winamp stop\" (without quotes) into a converation window."));
        page.entry(q("Play Winamp Song"),
                   q("Type \"!winamp play\" (without quotes) into a converation window."));
    }

    {
        PageWriter page(addPage(6, 5325, 4200), m_bullet);
        page.heading(heading(6));
        page.text(q("Permanently and easily store personal notes. Which you can edit/delete."));
        page.y += 4;
        page.entry(q("Add A Note"), q("Type \"!note\" (without quotes) into a converation window, "
                                      "followed by the note you want to add."));
        page.text(q("e.g. !note Appointment on 1/2/03"), true, PageWriter::Indent);
        page.y += 4;
        page.entry(q("View/Edit/Delete Notes"),
                   q("Type \"!notes\" (exactly and without quotes) into a converation window."));
        page.line(page.y + 2);
        page.bullet(q("Your note can be on multiple lines."));
    }

    {
        PageWriter page(addPage(7, 5325, 4200), m_bullet);
        page.heading(heading(7));
        page.text(q("Type \"!nick\" (without quotes) into a converation window, followed by the "
                    "nick name you want."));
        page.text(q("e.g. !nick John"), true, PageWriter::Indent);
    }

    // The labels start on constant page 0, which is why Form_Load names page 1 as the next one.
    const std::array<Constant, 3> &first = ConstantPages[0];
    m_Title1->setText(q(first[0].title));
    m_Sub1->setText(q(first[0].sub));
    m_Title2->setText(q(first[1].title));
    m_sub2->setText(q(first[1].sub));
    m_Title3->setText(q(first[2].title));
    m_sub3->setText(q(first[2].sub));
}

QList<QLabel *> frmhelp::constantLabels() const
{
    return {m_Title1, m_Sub1, m_Title2, m_sub2, m_Title3, m_sub3};
}

void frmhelp::Form_Load()
{
    // Holds the page that the next click on Next will show, not the one on display.
    m_ConstantsPage = 1;
    // The upper bound of the loop in showPage. It must be set before the call below and be no less
    // than the highest page number, 7, or a page beyond it would never be hidden.
    m_LastTopic = 10;
    showPage(0);
}

void frmhelp::showPage(int page)
{
    // Numbers without a page (4, 8, 9, 10) are passed over.
    for (int n = 0; n <= m_LastTopic; ++n) {
        if (QFrame *frame = m_Frame2.value(n))
            frame->hide();
    }
    // A number without a frame leaves every page hidden, and just the white ground painted by the
    // window remains.
    if (QFrame *frame = m_Frame2.value(page))
        frame->show();
}

void frmhelp::UserControl11_click(int Index)
{
    // Index is the element number, not the button's row: the sixth button sends 1.
    showPage(Index);
}

void frmhelp::FlashButton1_click()
{
    // The index is not checked here, so m_ConstantsPage has to stay within 0 to 3.
    const std::array<Constant, 3> &constants = ConstantPages[m_ConstantsPage];
    m_Title1->setText(QString::fromLatin1(constants[0].title));
    m_Sub1->setText(QString::fromLatin1(constants[0].sub));
    m_Title2->setText(QString::fromLatin1(constants[1].title));
    m_sub2->setText(QString::fromLatin1(constants[1].sub));
    m_Title3->setText(QString::fromLatin1(constants[2].title));
    m_sub3->setText(QString::fromLatin1(constants[2].sub));
    // The first click shows page 1 and stores 2; the third shows page 3 and stores 0, so the
    // fourth is back at the start. The 3 is the last index of ConstantPages and must change if a
    // page is added.
    m_ConstantsPage = m_ConstantsPage == 3 ? 0 : m_ConstantsPage + 1;
}

void frmhelp::Image5_Click()
{
    showPage(2);
}

void frmhelp::Command1_Click()
{
    close();
}

bool frmhelp::eventFilter(QObject *watched, QEvent *event)
{
    // The click counts on release of the left button, and only if the pointer is still over the
    // picture; dragging off it before letting go cancels the click.
    if (watched == m_Image5 && event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_Image5->rect().contains(mouse->position().toPoint()))
            Image5_Click();
    }
    // The event is not swallowed, so the label still receives it.
    return QWidget::eventFilter(watched, event);
}

void frmhelp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Order matters: the white ground goes over the banner, and the lines come last because
    // several run across that ground. Child widgets are drawn on top of all this.
    painter.drawPixmap(0, 0, m_banner);
    // Shape1, the white ground of the page area, runs past the window's right edge.
    painter.fillRect(Twips::rect(2820, 960, 6375, 4905), Qt::white);
    painter.setPen(palette().color(QPalette::Dark));
    const auto line = [&](double x1, double y1, double x2, double y2) {
        painter.drawLine(Twips::toPixels(x1), Twips::toPixels(y1), Twips::toPixels(x2),
                         Twips::toPixels(y2));
    };
    line(0, 945, 8490, 945);
    line(2835, 5820, 2835, 945);
    // Divides the topic pages from the note under them.
    line(2835, 5370, 8490, 5370);
    line(2850, 5820, 8550, 5820);
}
