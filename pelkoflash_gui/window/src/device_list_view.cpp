/*
 * Turns mouse and keyboard input on a six-column check-box tree into row-level signals for the
 * wizard. A left press on a row's check box is swallowed so it does not select, and the matching
 * release over a box emits checkToggledByUser; every other press goes to the tree as usual.
 * press_on_check_box_ links a press to its release, and programmatic_selection lets the window
 * refill rows without echoing selection changes.
 */
#include "device_list_view.hpp"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSet>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <algorithm>

#include "fonts.hpp"

namespace pelkoflash_gui::window {

DeviceListView::DeviceListView(QWidget* parent) : QTreeWidget(parent) {
    setObjectName("ListView");
    setColumnCount(6);
    setHeaderLabels({"Device", "Card number", "Serial", "Firmware version", "New firmware version",
                     "Release notes"});
    header()->setStretchLastSection(false);
    header()->setMinimumSectionSize(0);
    // Column 1 gets width 0 and is hidden as well; the minimum section size of 0 allows that
    // width.
    const int widths[] = {250, 0, 100, 120, 120, 100};
    for (int column = 0; column < 6; ++column)
        setColumnWidth(column, widths[column]);
    setColumnHidden(1, true);  // "Card number" is kept for the rows but never shown
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setFont(dialog_font());
    // Keep the selection visible when the list loses focus.
    QPalette colours = palette();
    colours.setColor(QPalette::Inactive, QPalette::Highlight,
                     colours.color(QPalette::Active, QPalette::Highlight));
    colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     colours.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(colours);
}

int DeviceListView::row_index(const QTreeWidgetItem* item) const {
    // indexOfTopLevelItem takes a non-const pointer, hence the cast; it gives -1 for an item that
    // is not a top-level row.
    return item == nullptr ? -1 : indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

int DeviceListView::row_at(QPoint viewport_point) const {
    return row_index(itemAt(viewport_point));
}

int DeviceListView::column_at(QPoint viewport_point) const {
    // Without a row under the point, columnAt would still name a column below the last row, so
    // such points report -1.
    if (itemAt(viewport_point) == nullptr)
        return -1;
    return columnAt(viewport_point.x());
}

bool DeviceListView::on_check_box(QPoint viewport_point) const {
    const QModelIndex index = indexAt(viewport_point);
    if (!index.isValid() || index.column() != 0)
        return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The style computes the indicator rect as if the cell had a check indicator, and the rect is
    // then grown by 2 pixels on each side, so a click just beside the box still counts.
    const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return box.adjusted(-2, -2, 2, 2).contains(viewport_point);
}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    press_on_check_box_ =
        event->button() == Qt::LeftButton && on_check_box(event->position().toPoint());
    if (press_on_check_box_) {
        event->accept();  // a click on the box checks; it does not select
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (press_on_check_box_) {
        press_on_check_box_ = false;
        event->accept();
        // The toggle needs the release to land on a box too; pressing on a box and releasing away
        // from every box only clears the flag.
        if (on_check_box(at) && row_at(at) >= 0)
            emit checkToggledByUser(row_at(at));
    } else {
        QTreeWidget::mouseReleaseEvent(event);
    }
    // clicked fires on every left release, after a box toggle too, with -1 for a point off the
    // rows.
    if (event->button() == Qt::LeftButton)
        emit clicked(row_at(at), column_at(at));
}

void DeviceListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click on the box, or one made with another button, is replayed as a press, so the
    // release that follows toggles again.
    if (event->button() != Qt::LeftButton || on_check_box(event->position().toPoint())) {
        mousePressEvent(event);  // a quick second click on the box is another click
        return;
    }
    // The base double-click handling is not run, so a double click on a row only emits
    // rowDoubleClicked.
    event->accept();
    emit rowDoubleClicked();
}

void DeviceListView::keyPressEvent(QKeyEvent* event) {
    // Space toggles the check of the focused row, as keyboard users expect of a check-box list;
    // the toggle goes the same way as a click on the box, so the same rules apply.
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier &&
        currentItem() != nullptr) {
        event->accept();
        emit checkToggledByUser(row_index(currentItem()));
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DeviceListView::mouseMoveEvent(QMouseEvent* event) {
    QTreeWidget::mouseMoveEvent(event);
    const QPoint at = event->position().toPoint();
    // With mouse tracking on, this fires on every move, whether or not a button is pressed.
    emit pointerMoved(row_at(at), column_at(at));
}

void DeviceListView::leaveEvent(QEvent* event) {
    QTreeWidget::leaveEvent(event);
    emit pointerMoved(-1, -1);
}

void DeviceListView::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
    QTreeWidget::selectionChanged(selected, deselected);
    // Changes made while rows are refilled from the wizard's list stop here, after the base class
    // has updated the view.
    if (programmatic_selection)
        return;
    // Whole-row selection lists one index for each column of a row, the hidden column included, so
    // rows are gathered in a set and then sorted; selecting row 3 alone yields {3}, not six
    // entries.
    const auto rows_of = [](const QItemSelection& selection) {
        QSet<int> rows;
        for (const QModelIndex& index : selection.indexes())
            rows.insert(index.row());
        QList<int> ordered(rows.begin(), rows.end());
        std::sort(ordered.begin(), ordered.end());
        return ordered;
    };
    const QList<int> now = rows_of(selected);
    const QList<int> gone = rows_of(deselected);
    if (!now.isEmpty() || !gone.isEmpty())
        emit selectionChangedByUser(now, gone);
}

}  // namespace pelkoflash_gui::window
