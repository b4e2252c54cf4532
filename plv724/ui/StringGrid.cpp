#include "plv724/ui/StringGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <algorithm>
#include <cstdlib>
#include <set>

namespace ui {

namespace {
constexpr int kColumnEdgeGrip = 3;  // pixels either side of a column edge that take a resize
constexpr int kMinColumnWidth = 8;  // pixels
}  // namespace

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(FRowHeight);

    // The highlighted row is the row whose file the program shows and writes. Whatever moves
    // the highlight or the current row (keys, type-ahead, an accessibility client) makes it
    // the selection, or is undone.
    connect(this, &QTableWidget::currentCellChanged, this, [this] { Follow(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { Follow(); });
}

void TStringGrid::Follow() {
    if (FQuiet)
        return;
    std::set<int> highlighted;
    for (const QModelIndex& at : selectionModel()->selectedIndexes())
        highlighted.insert(at.row());
    const int current = currentRow();
    int target = -1;
    for (const int row : highlighted) {
        if (row >= FFixedRows && row != FShown)
            target = row;
    }
    if (target < 0 && current >= FFixedRows && current != FShown)
        target = current;
    if (target < 0 || target >= rowCount()) {
        // Nothing new chosen: a title row, or the highlight taken away. It stays where it was.
        if (current != FShown || highlighted != std::set<int>{FShown})
            SelectQuietly(FShown);
        return;
    }
    SelectQuietly(target);
    if (OnClick)
        OnClick();
}

// Only the left button selects, and only a row below the titles. The pressed row is
// highlighted at once and counts as chosen on the release, wherever that happens; a drag
// carries the row to another place in the list. A press on a column edge in the title row
// resizes that column instead.
void TStringGrid::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || FPress != TPress::None)
        return;
    const QPoint pos = event->position().toPoint();
    if (const int column = ColumnEdgeAt(pos); column >= 0) {
        FPress = TPress::ColumnEdge;
        FPressColumn = column;
        return;
    }
    const QModelIndex at = indexAt(pos);
    if (!at.isValid() || at.row() < FFixedRows)
        return;
    setFocus(Qt::MouseFocusReason);
    SelectQuietly(at.row());
    FPress = TPress::Row;
    FPressRow = at.row();
    FPressAt = pos;
    FDragging = false;
}

void TStringGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void TStringGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    switch (FPress) {
        case TPress::ColumnEdge:
            setColumnWidth(FPressColumn, std::max(kMinColumnWidth,
                                                  pos.x() - columnViewportPosition(FPressColumn)));
            return;
        case TPress::Row: {
            if (!FDragging &&
                (pos - FPressAt).manhattanLength() < QApplication::startDragDistance()) {
                return;
            }
            FDragging = true;
            int target = rowAt(pos.y());
            if (target < 0)
                target = pos.y() < 0 ? FFixedRows : rowCount() - 1;
            target = std::clamp(target, FFixedRows, rowCount() - 1);
            if (target != FPressRow) {
                MoveRow(FPressRow, target);
                FPressRow = target;
                SelectQuietly(target);
                scrollTo(model()->index(target, 0));
            }
            return;
        }
        case TPress::None:
            break;
    }
    if (ColumnEdgeAt(pos) >= 0)
        viewport()->setCursor(Qt::SplitHCursor);
    else
        viewport()->unsetCursor();
    // Without a button the view only tracks the hover; with one it would select on its own.
    if (event->buttons() == Qt::NoButton)
        QTableWidget::mouseMoveEvent(event);
}

void TStringGrid::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton)
        EndPress();
}

void TStringGrid::focusOutEvent(QFocusEvent* event) {
    // A press whose release will not come here still counts as the choice it highlighted.
    if (FPress != TPress::None && event->reason() != Qt::PopupFocusReason)
        EndPress();
    QTableWidget::focusOutEvent(event);
}

void TStringGrid::EndPress() {
    const TPress press = FPress;
    FPress = TPress::None;
    FDragging = false;
    if (press == TPress::Row && OnClick)
        OnClick();
}

QModelIndex TStringGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
    const QModelIndex next = QTableWidget::moveCursor(cursorAction, modifiers);
    int row = next.isValid() ? next.row() : currentRow();
    // Whole rows are selected, so Home and End go to the first and the last file, and no key
    // lands on a title row.
    if (cursorAction == MoveHome)
        row = FFixedRows;
    if (cursorAction == MoveEnd)
        row = rowCount() - 1;
    row = std::clamp(row, FFixedRows, rowCount() - 1);
    return model()->index(row, next.isValid() ? next.column() : std::max(currentColumn(), 0));
}

int TStringGrid::ColumnEdgeAt(const QPoint& pos) const {
    if (rowAt(pos.y()) != 0)
        return -1;
    for (int c = columnCount() - 1; c >= 0; --c) {
        const int edge = columnViewportPosition(c) + columnWidth(c);
        if (std::abs(pos.x() - edge) <= kColumnEdgeGrip)
            return c;
    }
    return -1;
}

void TStringGrid::MoveRow(int from, int to) {
    const bool wasQuiet = FQuiet;
    FQuiet = true;
    const int step = to > from ? 1 : -1;
    for (int r = from; r != to; r += step) {
        for (int c = 0; c < columnCount(); ++c) {
            const QString moving = Cell(c, r);
            SetCell(c, r, Cell(c, r + step));
            SetCell(c, r + step, moving);
        }
    }
    FQuiet = wasQuiet;
}

QString TStringGrid::Cell(int col, int row) const {
    const QTableWidgetItem* it = item(row, col);
    return it != nullptr ? it->text() : QString();
}

void TStringGrid::SetCell(int col, int row, const QString& text) {
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return;
    QTableWidgetItem* it = item(row, col);
    if (it == nullptr) {
        it = new QTableWidgetItem;
        setItem(row, col, it);
    }
    it->setText(text);
    it->setData(Qt::AccessibleTextRole, text);
    StyleRow(row);
}

void TStringGrid::SetRowCount(int rows) {
    if (rows < 1) rows = 1;
    if (FFixedRows >= rows) FFixedRows = rows - 1;
    const int current = Row();
    {
        const QSignalBlocker quiet(this);
        FQuiet = true;
        setRowCount(rows);
        for (int r = 0; r < rows; ++r) StyleRow(r);
        FQuiet = false;
    }
    SelectQuietly(current >= 0 && current < rows ? std::max(current, FFixedRows) : FFixedRows);
}

void TStringGrid::SetFixedRows(int rows) {
    if (rows < 0 || rows >= rowCount()) return;  // a fixed row needs a row below it
    FFixedRows = rows;
    for (int r = 0; r < rowCount(); ++r) StyleRow(r);
    SelectQuietly(FFixedRows);
}

int TStringGrid::Row() const { return currentRow() >= 0 ? currentRow() : FFixedRows; }

void TStringGrid::SetRow(int row) {
    if (row < FFixedRows || row >= rowCount()) return;
    SelectQuietly(row);
}

void TStringGrid::SetDefaultRowHeight(int pixels) {
    FRowHeight = pixels;
    verticalHeader()->setDefaultSectionSize(pixels);
}

void TStringGrid::StyleRow(int row) {
    const bool fixed = row < FFixedRows;
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* it = item(row, c);
        if (it == nullptr) {
            it = new QTableWidgetItem;
            setItem(row, c, it);
        }
        it->setFlags(fixed ? Qt::ItemIsEnabled : (Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        it->setBackground(fixed ? palette().button() : QBrush());
    }
}

void TStringGrid::SelectQuietly(int row) {
    if (row < 0 || row >= rowCount())
        return;
    FShown = row;
    const bool wasQuiet = FQuiet;
    FQuiet = true;
    {
        const QSignalBlocker quiet(this);
        setCurrentCell(row, 0);
        clearSelection();
        if (row >= FFixedRows) selectRow(row);
    }
    viewport()->update();
    FQuiet = wasQuiet;
}

}  // namespace ui
