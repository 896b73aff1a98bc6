/*
 * Implements the wizard's view on a QDialog. It owns the controls, the TMainForm that holds the
 * wizard logic, and a tone player, and it answers the form's calls to show pages, set buttons,
 * write logs and draw device rows. Every signal reaches the form through guarded, so an escaping
 * std::exception becomes an error box. The device table copies the form's list and is rebuilt or
 * refilled while programmatic_selection is set. Device changes come from a DeviceWatch whose
 * descriptor a socket notifier watches, and FormShow runs on the first show only.
 */
#include "main_form_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHelpEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolTip>
#include <exception>

// The icons live in the window library; a static library's resources must be registered by hand.
static void register_window_resources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, hence this function at file scope.
    Q_INIT_RESOURCE(window);
}

namespace pelkoflash_gui::window {

namespace {

QString text_of(const std::string& text) {
    // The bytes are read as text in the local encoding; the length is given, so no terminator is
    // looked for.
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

QIcon device_icon(int index) {
    // Built once. Indices 0 to 11 have their own icon, and any other index shows icon 0.
    static const QIcon fallback(QStringLiteral(":/devices/0.svg"));
    if (index < 0 || index > 11)
        return fallback;
    return QIcon(QStringLiteral(":/devices/%1.svg").arg(index));
}

void scroll_to_end(QPlainTextEdit* memo) {
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

}  // namespace

MainFormWindow::MainFormWindow(WizardServices services,
                               std::unique_ptr<platform::tones::TonePlayer> tones, QWidget* parent)
    : QDialog(parent), ui_(this), tones_(std::move(tones)) {
    register_window_resources();
    // Without a player, a silent one is used, so PlayTone can always call tones_.
    if (!tones_)
        tones_ = platform::tones::make_silent_tone_player();
    // The form is made only after the widgets and the tone player exist, and the handlers are
    // connected after it, since their lambdas capture its pointer.
    form_ = std::make_unique<TMainForm>(*this, std::move(services));
    connect_handlers();
    ui_.ListView->viewport()->installEventFilter(this);
}

MainFormWindow::~MainFormWindow() {
    // FormDestroy frees the network binding while the widgets still exist.
    if (form_)
        form_->FormDestroy();
}

template <typename Handler>
void MainFormWindow::guarded(Handler&& handler) {
    // Only exceptions derived from std::exception are caught and shown in an error box; the rest
    // of that handler's work is skipped.
    try {
        handler();
    } catch (const std::exception& error) {
        ReportError(error.what());
    }
}

void MainFormWindow::connect_handlers() {
    TMainForm* form = form_.get();
    // this->guarded: clang does not see a bare member call in a generic lambda as a use of this.
    const auto on = [this](auto* sender, auto signal, auto handler) {
        // With this as the context object, the connection is dropped when the window is destroyed;
        // the handler is copied into the slot and receives the signal's arguments.
        connect(sender, signal, this,
                [this, handler](auto&&... args) { this->guarded([&] { handler(args...); }); });
    };
    on(ui_.NextBtn, &QPushButton::clicked, [form](bool) { form->NextBtnClick(); });
    on(ui_.BackBtn, &QPushButton::clicked, [form](bool) { form->BackBtnClick(); });
    on(ui_.CloseBtn, &QPushButton::clicked, [form](bool) { form->CloseBtnClick(); });
    on(ui_.ProgramBtn, &QPushButton::clicked, [form](bool) { form->ProgramBtnClick(); });
    on(ui_.SkipWaitBtn, &QPushButton::clicked, [form](bool) { form->SkipRestartWait(); });
    // The page's commands act only while their page is shown.
    const auto on_list_page = [this] {
        return ui_.PageControl->currentWidget() == ui_.SelectDevicesSheet;
    };
    on(ui_.RefreshAction, &QAction::triggered, [form, on_list_page](bool) {
        if (on_list_page())
            form->RefreshBtnClick();
    });
    on(ui_.SelectAllAction, &QAction::triggered, [form, on_list_page](bool) {
        if (on_list_page())
            form->SelectAllBtnClick();
    });
    on(ui_.SelectNoneAction, &QAction::triggered, [form, on_list_page](bool) {
        if (on_list_page())
            form->SelectNoneBtnClick();
    });
    on(ui_.ReadMe1, &QAction::triggered, [form](bool) { form->ReadMe1Click(); });
    on(ui_.FlashLEDs1, &QAction::triggered, [form](bool) { form->FlashLEDs1Click(); });

    DeviceListView* list = ui_.ListView;
    on(list, &DeviceListView::checkToggledByUser, [form](int row) {
        // The check is flipped in the form's list, not in the tree item; a row the list does not
        // have is ignored.
        if (const DeviceRow* r = form->List().Row(row))
            form->List().SetChecked(row, !r->checked);
    });
    on(list, &DeviceListView::selectionChangedByUser,
       [form](const QList<int>& selected, const QList<int>& deselected) {
           // Deselected rows go first, so a row named in both lists ends up selected.
           for (int row : deselected)
               form->List().SetSelected(row, false);
           for (int row : selected)
               form->List().SetSelected(row, true);
       });
    on(list, &DeviceListView::rowDoubleClicked, [form] { form->ListViewDblClick(); });
    on(list, &DeviceListView::clicked,
       [form](int row, int column) { form->ListViewClick(row, column); });
    on(list, &DeviceListView::pointerMoved,
       [form](int row, int column) { form->ListViewMouseMove(row, column); });
    connect(list, &QWidget::customContextMenuRequested, this, &MainFormWindow::show_popup);
}

void MainFormWindow::show_popup(QPoint viewport_point) {
    PopupMenuState state;
    // If the form throws, the error is shown and the menu still opens with a default-constructed
    // state.
    guarded([&] { state = form_->PopupMenu1Popup(); });
    ui_.ReadMe1->setEnabled(state.view_release_notes_enabled);
    ui_.FlashLEDs1->setEnabled(state.flash_leds_enabled);
    ui_.PopupMenu1->popup(ui_.ListView->viewport()->mapToGlobal(viewport_point));
}

bool MainFormWindow::watch_devices(const std::filesystem::path& directory) {
    try {
        device_watch_ = std::make_unique<platform::device_watch::DeviceWatch>(
            platform::device_watch::Options{directory, true, std::chrono::milliseconds(250)},
            [this] { guarded([this] { form_->WMDeviceChange(); }); });
    } catch (const std::exception&) {
        // When the watch cannot be made, no notifier is created, and false tells the caller that
        // device changes will not be seen.
        device_watch_.reset();
        return false;
    }
    // The notifier, owned by the window, fires when the watch's descriptor is readable and calls
    // dispatch each time.
    device_notifier_ = new QSocketNotifier(device_watch_->fd(), QSocketNotifier::Read, this);
    connect(device_notifier_, &QSocketNotifier::activated, this,
            [this] { device_watch_->dispatch(); });
    return true;
}

void MainFormWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The dialog can be shown again after hiding; FormShow runs for the first show alone.
    if (shown_once_)
        return;
    shown_once_ = true;
    guarded([this] { form_->FormShow(); });
}

bool MainFormWindow::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // firstPainted is sent once, on the first update request or paint after the first show; the
    // base class handles the event before this check.
    if (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint) {
        if (shown_once_ && !painted_once_) {
            painted_once_ = true;
            emit firstPainted();
        }
    }
    return handled;
}

void MainFormWindow::closeEvent(QCloseEvent* event) {
    // During a run Close is disabled; the title bar's close box waits for the run as well.
    if (!ui_.CloseBtn->isEnabled()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void MainFormWindow::reject() {
    // Esc presses the cancel button (Close) when it can be pressed.
    if (ui_.CloseBtn->isEnabled() && ui_.CloseBtn->isVisible())
        ui_.CloseBtn->click();
}

bool MainFormWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_.ListView->viewport() && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Handling the event here and returning true keeps the tooltip set on the viewport from
        // being shown a second time; an empty text hides any tooltip.
        if (list_tooltip_.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), list_tooltip_, ui_.ListView->viewport());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// ---- WizardView ----------------------------------------------------------------------------

void MainFormWindow::ShowPage(int index) {
    ui_.PageControl->setCurrentIndex(index);
}

QPushButton* MainFormWindow::button_of(Button button) const {
    switch (button) {
        case Button::Back:
            return ui_.BackBtn;
        case Button::Next:
            return ui_.NextBtn;
        case Button::Close:
            return ui_.CloseBtn;
        case Button::Program:
            return ui_.ProgramBtn;
        case Button::SkipWait:
            return ui_.SkipWaitBtn;
    }
    return ui_.CloseBtn;
}

void MainFormWindow::SetButtonEnabled(Button button, bool enabled) {
    button_of(button)->setEnabled(enabled);
}

void MainFormWindow::SetButtonVisible(Button button, bool visible) {
    button_of(button)->setVisible(visible);
}

void MainFormWindow::SetDefaultButton(Button button) {
    // Default is cleared on the bar buttons and on Program first, so the named button ends up the
    // only default among them.
    for (QPushButton* b : {ui_.BackBtn, ui_.NextBtn, ui_.CloseBtn, ui_.ProgramBtn})
        b->setDefault(false);
    button_of(button)->setDefault(true);
}

void MainFormWindow::FocusButton(Button button) {
    button_of(button)->setFocus(Qt::OtherFocusReason);
}

void MainFormWindow::SetStatusText(const std::string& text) {
    ui_.StatusText->setText(text_of(text));
}

void MainFormWindow::ClearLog() {
    ui_.Memo1->clear();
}

void MainFormWindow::AppendLogLine(const std::string& line) {
    ui_.Memo1->appendPlainText(text_of(line));
    scroll_to_end(ui_.Memo1);
}

void MainFormWindow::AppendToLastLogLine(const std::string& text) {
    // An empty log has no line to extend, so the text starts a new one.
    if (ui_.Memo1->document()->isEmpty()) {
        AppendLogLine(text);
        return;
    }
    QTextCursor end(ui_.Memo1->document());
    // Inserting at the end adds to the last line without a line break, and the view then follows
    // the end.
    end.movePosition(QTextCursor::End);
    end.insertText(text_of(text));
    scroll_to_end(ui_.Memo1);
}

void MainFormWindow::ClearReadme() {
    ui_.ReadmeMemo->clear();
}

void MainFormWindow::AppendReadmeLine(const std::string& line) {
    ui_.ReadmeMemo->appendPlainText(text_of(line));
}

void MainFormWindow::fill_row(QTreeWidgetItem* item, int row) {
    // The row must exist in the form's list, because the pointer is used without a check.
    const DeviceRow& source = *form_->List().Row(row);
    // Without ItemIsUserCheckable the tree never toggles a check itself; checks change only
    // through the form's list and the next fill.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setText(0, text_of(source.caption));
    for (int column = 1; column < 6; ++column) {
        // Columns 1 to 5 show sub_items 0 to 4; with three sub items, columns 4 and 5 are left
        // blank.
        const auto sub = static_cast<std::size_t>(column - 1);
        item->setText(column,
                      sub < source.sub_items.size() ? text_of(source.sub_items[sub]) : QString());
    }
    item->setIcon(0, device_icon(source.image_index));
    item->setCheckState(0, source.checked ? Qt::Checked : Qt::Unchecked);
    // Setting the selection fires selectionChanged, which is why the callers set
    // programmatic_selection around this call.
    item->setSelected(source.selected);
    const QPalette& colours = ui_.ListView->palette();
    for (int column = 0; column < 6; ++column) {
        switch (form_->CellStyleOf(row, column)) {
            case CellStyle::Disabled:
                item->setForeground(column, colours.color(QPalette::Disabled, QPalette::Text));
                break;
            case CellStyle::Link:
                item->setForeground(column, QColor(Qt::blue));
                break;
            case CellStyle::Normal:
                item->setData(column, Qt::ForegroundRole, QVariant());
                break;
        }
    }
}

void MainFormWindow::sync_rows() {
    DeviceListView* list = ui_.ListView;
    list->programmatic_selection = true;
    const int count = form_->List().Count();
    // Items are recreated only when the count differs; with the same count, the existing items are
    // refilled in place.
    if (list->topLevelItemCount() != count) {
        list->clear();
        QList<QTreeWidgetItem*> items;
        items.reserve(count);
        for (int row = 0; row < count; ++row)
            items.append(new QTreeWidgetItem);
        list->addTopLevelItems(items);
    }
    for (int row = 0; row < count; ++row)
        fill_row(list->row(row), row);
    list->programmatic_selection = false;
}

void MainFormWindow::DeviceRowsReset() {
    sync_rows();
}

void MainFormWindow::DeviceRowChanged(int row) {
    QTreeWidgetItem* item = ui_.ListView->row(row);
    // A missing item, or a row count that no longer matches, means the table is out of step, so it
    // is rebuilt in full.
    if (item == nullptr || ui_.ListView->topLevelItemCount() != form_->List().Count()) {
        sync_rows();
        return;
    }
    ui_.ListView->programmatic_selection = true;
    fill_row(item, row);
    ui_.ListView->programmatic_selection = false;
}

void MainFormWindow::SetListRepaintSuspended(bool suspended) {
    // Rows added during a rebuild appear together when repainting resumes.
    if (!suspended)
        sync_rows();
    ui_.ListView->setUpdatesEnabled(!suspended);
}

void MainFormWindow::SetListPointer(Pointer pointer) {
    if (pointer == Pointer::Hand)
        ui_.ListView->viewport()->setCursor(Qt::PointingHandCursor);
    else
        ui_.ListView->viewport()->unsetCursor();
}

void MainFormWindow::HideListTooltip() {
    QToolTip::hideText();
}

void MainFormWindow::SetListTooltip(const std::string& text, bool enabled) {
    list_tooltip_ = enabled ? text_of(text) : QString();
    ui_.ListView->viewport()->setToolTip(list_tooltip_);
}

void MainFormWindow::SetPointer(Pointer pointer) {
    if (pointer == Pointer::Busy) {
        // Busy pushes one override cursor at most, while any other pointer pops every override, so
        // any number of Busy calls is undone by one other call.
        if (QApplication::overrideCursor() == nullptr)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }
}

void MainFormWindow::PlayTone(int frequency_hz, int duration_ms) {
    // A zero or negative frequency or length plays nothing, which also keeps the unsigned casts in
    // range.
    if (frequency_hz > 0 && duration_ms > 0)
        tones_->play(static_cast<unsigned>(frequency_hz), static_cast<unsigned>(duration_ms));
}

void MainFormWindow::ShowInformation(const std::string& text) {
    QMessageBox box(QMessageBox::Information, windowTitle(), text_of(text), QMessageBox::Ok, this);
    box.setObjectName("InformationBox");
    box.exec();
}

void MainFormWindow::ReportError(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, windowTitle(), text_of(text), QMessageBox::Ok, this);
    box.setObjectName("ErrorBox");
    box.exec();
}

void MainFormWindow::Repaint() {
    repaint();
}

void MainFormWindow::ProcessPendingMessages() {
    // Pending events, input included, are handled here, so handlers can run while the caller is
    // partway through its work.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void MainFormWindow::CloseWindow() {
    // Closing ends the program; close() would be refused while Close is disabled.
    QDialog::done(QDialog::Accepted);
    hide();
}

}  // namespace pelkoflash_gui::window
