/*
 * Builds every control of the wizard window at fixed pixel positions on a non-resizable 800 x 433
 * dialog: a stacked widget holding the readme, device and update pages above a 56-pixel button
 * bar. Small helpers create each control, give it an object name and a parent, and set its
 * geometry or font. The page commands are actions on the form that the page buttons trigger, and
 * the context menu is parented to the device list. No signal is tied to wizard code here.
 */
#include "main_form_widgets.hpp"

#include <pelkoflash/version.h>
#include <QAction>
#include <QScrollBar>

#include "fonts.hpp"

namespace pelkoflash_gui::window {

namespace {

// The page area and the button bar share the client height: 377 + 56 = 433.
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 433;
constexpr int kPageHeight = 377;
constexpr int kBarHeight = 56;
// Each page's header strip is 41 pixels high, so the readme memo below it gets 377 - 41 = 336.
constexpr int kHeaderHeight = 41;

template <typename Widget>
Widget* named(Widget* widget, const char* name) {
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* b = named(new QPushButton(caption, parent), name);
    b->setGeometry(geometry);
    // Without auto-default, a button that has focus does not take over Enter; NextBtn is made the
    // default below.
    b->setAutoDefault(false);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QPoint at,
              const QFont& font = dialog_font()) {
    auto* l = named(new QLabel(caption, parent), name);
    l->setFont(font);
    // The label is sized to its text and font before it is moved, so the font must be set first.
    l->adjustSize();
    l->move(at);
    return l;
}

// The white strip with a bold title across the top of a page.
QFrame* header_strip(QWidget* page) {
    auto* strip = new QFrame(page);
    strip->setGeometry(0, 0, page->width(), kHeaderHeight);
    // Auto-fill is needed for the white Window colour to be painted behind the title.
    strip->setAutoFillBackground(true);
    QPalette colours = strip->palette();
    colours.setColor(QPalette::Window, Qt::white);
    strip->setPalette(colours);
    return strip;
}

QPlainTextEdit* memo(QWidget* parent, const char* name, const QFont& font) {
    auto* m = named(new QPlainTextEdit(parent), name);
    m->setReadOnly(true);
    m->setFont(font);
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m->setUndoRedoEnabled(false);
    return m;
}

}  // namespace

MainFormWidgets::MainFormWidgets(QDialog* form) {
    form->setObjectName("MainForm");
    form->setWindowTitle(PELKOFLASH_PRODUCT_NAME);  // the launcher and metainfo say the same
    form->setFont(dialog_font());
    form->setFixedSize(kClientWidth, kClientHeight);
    form->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint);
    form->setSizeGripEnabled(false);

    PageControl = named(new QStackedWidget(form), "PageControl");
    PageControl->setGeometry(0, 0, kClientWidth, kPageHeight);
    // The sheets are created without a parent; addWidget below gives them to the stacked widget,
    // and the order of that loop sets the page indices 0, 1 and 2.
    ReadmeSheet = named(new QWidget, "ReadmeSheet");
    SelectDevicesSheet = named(new QWidget, "SelectDevicesSheet");
    UpdateSheet = named(new QWidget, "UpdateSheet");
    ReadmeSheet->setWindowTitle("Readme");
    SelectDevicesSheet->setWindowTitle("Select Devices");
    UpdateSheet->setWindowTitle("Update Firmware");
    for (QWidget* sheet : {ReadmeSheet, SelectDevicesSheet, UpdateSheet}) {
        sheet->resize(kClientWidth, kPageHeight);
        PageControl->addWidget(sheet);
    }

    // Button bar.
    Panel2 = named(new QFrame(form), "Panel2");
    Panel2->setGeometry(0, kPageHeight, kClientWidth, kBarHeight);
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel2->setLineWidth(1);
    BackBtn = button(Panel2, "BackBtn", "<< &Back", {488, 16, 80, 25});
    NextBtn = button(Panel2, "NextBtn", "&Next >>", {584, 16, 80, 25});
    CloseBtn = button(Panel2, "CloseBtn", "Close", {704, 16, 80, 25});
    NextBtn->setDefault(true);

    // Readme page.
    QFrame* readme_header = header_strip(ReadmeSheet);
    Label5 = label(readme_header, "Label5", "Firmware Update Instructions", {16, 12},
                   dialog_font(10, true));
    ReadmeMemo = memo(ReadmeSheet, "ReadmeMemo", fixed_font(9));
    ReadmeMemo->setGeometry(0, kHeaderHeight, kClientWidth, kPageHeight - kHeaderHeight);

    // Select Devices page.
    QFrame* devices_header = header_strip(SelectDevicesSheet);
    Label1 = label(devices_header, "Label1",
                   "The following Wendrix Hardware is available:", {16, 6}, dialog_font(10, true));
    Label7 = label(devices_header, "Label7", "Right click device for more options.", {32, 24});
    ListView = new DeviceListView(SelectDevicesSheet);
    // The list runs from y = 41 to y = 274, leaving room for the row of buttons at 288.
    ListView->setGeometry(0, kHeaderHeight, kClientWidth, 233);
    RefreshBtn = button(SelectDevicesSheet, "RefreshBtn", "&Refresh", {12, 288, 75, 25});
    SelectAllBtn = button(SelectDevicesSheet, "SelectAllBtn", "Select &All", {106, 288, 75, 25});
    SelectNoneBtn = button(SelectDevicesSheet, "SelectNoneBtn", "Select N&one", {200, 288, 75, 25});
    Label2 =
        label(SelectDevicesSheet, "Label2",
              "Select the device(s) you want to update, and click the Next button.", {297, 293});

    // The page's commands; their shortcuts work anywhere in the window.
    RefreshAction = named(new QAction("&Refresh", form), "RefreshAction");
    RefreshAction->setShortcut(Qt::Key_F5);
    SelectAllAction = named(new QAction("Select &All", form), "SelectAllAction");
    SelectAllAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    SelectNoneAction = named(new QAction("Select N&one", form), "SelectNoneAction");
    for (QAction* action : {RefreshAction, SelectAllAction, SelectNoneAction}) {
        // Each action is added to the form because an action's shortcut works only while the
        // action belongs to a shown widget. Select None has a mnemonic but no shortcut.
        action->setShortcutContext(Qt::WindowShortcut);
        form->addAction(action);
    }
    // The buttons trigger the actions, so a click and a shortcut run the same handler.
    QObject::connect(RefreshBtn, &QPushButton::clicked, RefreshAction, &QAction::trigger);
    QObject::connect(SelectAllBtn, &QPushButton::clicked, SelectAllAction, &QAction::trigger);
    QObject::connect(SelectNoneBtn, &QPushButton::clicked, SelectNoneAction, &QAction::trigger);

    // The context menu, with its two items and the separator between them, is owned by the list.
    PopupMenu1 = named(new QMenu(ListView), "PopupMenu1");
    ReadMe1 = named(PopupMenu1->addAction("View release notes"), "ReadMe1");
    N1 = named(PopupMenu1->addSeparator(), "N1");
    FlashLEDs1 = named(PopupMenu1->addAction("Flash LEDs"), "FlashLEDs1");

    // Update Firmware page.
    ProgramBtn = button(UpdateSheet, "ProgramBtn", "&Start Upgrade", {20, 28, 80, 30});
    Label3 = label(UpdateSheet, "Label3", "Status:", {124, 36});
    StatusText = named(new QLabel(UpdateSheet), "StatusText");
    StatusText->setGeometry(168, 34, 350, 20);
    StatusText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusText->setFont(dialog_font(10, true));
    StatusText->setTextFormat(Qt::PlainText);
    // Shown only while the run waits for devices to restart.
    SkipWaitBtn = button(UpdateSheet, "SkipWaitBtn", "S&kip waiting", {540, 31, 90, 25});
    SkipWaitBtn->setVisible(false);
    Memo1 = memo(UpdateSheet, "Memo1", fixed_font(8));
    // The log fills the lower 237 pixels of the page, from y = 140 down to the page's bottom edge.
    Memo1->setGeometry(0, kPageHeight - 237, kClientWidth, 237);
    QPalette navy = Memo1->palette();
    navy.setColor(QPalette::Text, QColor(0, 0, 128));
    Memo1->setPalette(navy);
}

}  // namespace pelkoflash_gui::window
