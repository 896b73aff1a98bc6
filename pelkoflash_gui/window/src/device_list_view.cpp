#include "device_list_view.hpp"

#include <QHeaderView>
#include <QMouseEvent>
#include <QSet>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "fonts.hpp"

namespace pelkoflash_gui::window {

DeviceListView::DeviceListView(QWidget* parent) : QTreeWidget(parent) {
  setObjectName("ListView");
  setColumnCount(6);
  setHeaderLabels({"Device", "Card number", "Serial", "Firmware version", "New firmware version", "Release notes"});
  const int widths[] = {250, 0, 100, 120, 120, 100};
  for (int column = 0; column < 6; ++column) setColumnWidth(column, widths[column]);
  setColumnHidden(1, true);
  header()->setStretchLastSection(false);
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
  colours.setColor(QPalette::Inactive, QPalette::Highlight, colours.color(QPalette::Active, QPalette::Highlight));
  colours.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   colours.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(colours);
}

int DeviceListView::row_index(const QTreeWidgetItem* item) const {
  return item == nullptr ? -1 : indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
}

int DeviceListView::row_at(QPoint viewport_point) const { return row_index(itemAt(viewport_point)); }

int DeviceListView::column_at(QPoint viewport_point) const {
  if (itemAt(viewport_point) == nullptr) return -1;
  return columnAt(viewport_point.x());
}

bool DeviceListView::on_check_box(QPoint viewport_point) const {
  const QModelIndex index = indexAt(viewport_point);
  if (!index.isValid() || index.column() != 0) return false;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  const QRect box = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
  return box.adjusted(-2, -2, 2, 2).contains(viewport_point);
}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
  press_on_check_box_ = event->button() == Qt::LeftButton && on_check_box(event->position().toPoint());
  user_selecting_ = !press_on_check_box_;
  QTreeWidget::mousePressEvent(event);
  user_selecting_ = false;
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
  const bool toggle = press_on_check_box_ && on_check_box(event->position().toPoint());
  press_on_check_box_ = false;
  const int row = row_at(event->position().toPoint());
  // The list's own check handling is off (rows are not user-checkable) so that a click on the
  // box reaches the core exactly once, whatever the selection does.
  QTreeWidget::mouseReleaseEvent(event);
  if (toggle && row >= 0) emit checkToggledByUser(row);
  if (event->button() == Qt::LeftButton) emit rowsClicked();
}

void DeviceListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || on_check_box(event->position().toPoint())) {
    QTreeWidget::mouseDoubleClickEvent(event);
    return;
  }
  emit rowDoubleClicked();
}

void DeviceListView::mouseMoveEvent(QMouseEvent* event) {
  QTreeWidget::mouseMoveEvent(event);
  emit pointerMoved(event->position().toPoint());
}

void DeviceListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTreeWidget::selectionChanged(selected, deselected);
  if (!user_selecting_) return;
  QSet<int> rows;
  for (const QModelIndex& index : selected.indexes()) rows.insert(index.row());
  QList<int> ordered(rows.begin(), rows.end());
  std::sort(ordered.begin(), ordered.end());
  for (int row : ordered) emit rowSelected(row);
}

}  // namespace pelkoflash_gui::window
