#include "ui/calendar/DayView.h"

#include "ui/Today.h"
#include "ui/calendar/CalendarLook.h"
#include "ui/calendar/DayLayout.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace wm {

namespace {

constexpr int kGutter = 52;
const QLocale kEnglish(QLocale::English, QLocale::UnitedKingdom);

bool validGranularity(int m) { return m == 5 || m == 10 || m == 15 || m == 20 || m == 30; }

}  // namespace

// The strip of all-day events above the rows.
class AllDayStrip : public QWidget {
public:
    explicit AllDayStrip(DayView &view) : view_(view) { setObjectName("allDay"); }
    int lineHeight() const { return fontMetrics().height() + 4; }
    void refresh()
    {
        int n = 0;
        for (const auto &i : view_.items())
            if (i.allDay) ++n;
        setFixedHeight(n * lineHeight() + (n ? 4 : 0));
        setVisible(n > 0);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        int y = 2;
        for (const auto &i : view_.items()) {
            if (!i.allDay) continue;
            QRect r(kGutter, y, width() - kGutter - 2, lineHeight() - 2);
            p.fillRect(r, categoryColour(i.category));
            p.setPen(categoryTextColour(i.category));
            p.drawText(r.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       fontMetrics().elidedText(i.text, Qt::ElideRight, r.width() - 8));
            y += lineHeight();
        }
    }
    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        const int line = (int(e->position().y()) - 2) / lineHeight();
        int n = 0;
        for (const auto &i : view_.items()) {
            if (!i.allDay) continue;
            if (n++ == line) return emit view_.eventActivated(i.id);
        }
    }

private:
    DayView &view_;
};

DayView::DayView(cal::CalendarStore &store, QWidget *parent) : QWidget(parent), store_(store)
{
    setObjectName("VpDayView1");
    date_ = today();
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    auto *head = new QWidget;
    head->setAutoFillBackground(true);
    auto *h = new QHBoxLayout(head);
    h->setContentsMargins(4, 2, 4, 2);
    prev_ = new QToolButton;
    prev_->setArrowType(Qt::LeftArrow);
    prev_->setAutoRaise(true);
    next_ = new QToolButton;
    next_->setArrowType(Qt::RightArrow);
    next_->setAutoRaise(true);
    heading_ = new QLabel;
    heading_->setObjectName("heading");
    heading_->setAlignment(Qt::AlignCenter);
    QFont f = heading_->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.25);
    heading_->setFont(f);
    h->addWidget(prev_);
    h->addWidget(heading_, 1);
    h->addWidget(next_);
    lay->addWidget(head);
    allDay_ = new AllDayStrip(*this);
    lay->addWidget(allDay_);
    scroll_ = new QScrollArea;
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    slots_ = new DaySlots(*this);
    scroll_->setWidget(slots_);
    lay->addWidget(scroll_, 1);
    setFocusProxy(slots_);
    connect(prev_, &QToolButton::clicked, this, [this] { setDate(date_.addDays(-1)); });
    connect(next_, &QToolButton::clicked, this, [this] { setDate(date_.addDays(1)); });
    heading_->setText(heading());
    static_cast<AllDayStrip *>(allDay_)->refresh();
}

QString DayView::heading() const { return kEnglish.toString(date_, "ddd, MMM dd, yyyy"); }

void DayView::setDate(const QDate &d)
{
    if (!d.isValid() || d == date_) return;
    date_ = d;
    heading_->setText(heading());
    load();
    static_cast<AllDayStrip *>(allDay_)->refresh();
    slots_->update();
    emit dateChanged(d);
}

const std::vector<DayView::Item> &DayView::items() const { return items_; }

void DayView::load()
{
    const cal::Day day = dayOfDate(date_);
    if (day == loadedDay_ && loadedGeneration_ == store_.generation()) return;
    loadedDay_ = day;
    loadedGeneration_ = store_.generation();
    items_.clear();
    const cal::Minutes d0 = cal::minutesOf(day), d1 = d0 + cal::kDayMinutes;
    const cal::EventRange r = store_.range(day, day + 1);
    for (const auto &o : r.occurrences) {
        const cal::CalEvent &e = r.events[o.event];
        Item it{e.id,
                QString::fromStdString(e.description),
                e.category,
                std::max(o.start, d0),
                std::min(o.end, d1),
                e.allDay || (o.start <= d0 && o.end >= d1)};
        items_.push_back(it);
    }
    // Overlapping timed events share the width in columns.
    std::vector<DaySpan> spans;
    std::vector<size_t> timed;
    for (size_t k = 0; k < items_.size(); ++k) {
        if (items_[k].allDay) continue;
        spans.push_back({items_[k].start, items_[k].end});
        timed.push_back(k);
    }
    const std::vector<DayPlace> places = layOutDay(spans);
    for (size_t i = 0; i < timed.size(); ++i) {
        items_[timed[i]].column = places[i].column;
        items_[timed[i]].columns = places[i].columns;
    }
}

void DayView::setGranularity(int minutes)
{
    if (!validGranularity(minutes) || minutes == slots_->granularity()) return;
    const int top = topTime();
    slots_->setGranularity(minutes);
    scrollToTime(top);
}

int DayView::granularity() const { return slots_->granularity(); }
int DayView::rowCount() const { return slots_->rowCount(); }

int DayView::topTime() const { return slots_->timeAt(scroll_->verticalScrollBar()->value()); }

void DayView::scrollToTime(int minutes)
{
    // The layout must know the rows' height before the scroll bar can move.
    slots_->setMinimumHeight(slots_->sizeHint().height());
    scroll_->widget()->resize(scroll_->viewport()->width(), slots_->sizeHint().height());
    scroll_->verticalScrollBar()->setRange(0, std::max(0, slots_->sizeHint().height() - scroll_->viewport()->height()));
    scroll_->verticalScrollBar()->setValue(slots_->yOf(minutes));
}

void DayView::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    refresh();
    if (!scrolledOnce_) {
        scrolledOnce_ = true;
        scrollToTime(kActiveFromHour * 60);
    }
}

void DayView::refresh()
{
    load();
    static_cast<AllDayStrip *>(allDay_)->refresh();
    slots_->update();
}

// ---- DaySlots ----

DaySlots::DaySlots(DayView &view) : view_(view)
{
    setObjectName("slots");
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumHeight(sizeHint().height());
}

void DaySlots::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
}

void DaySlots::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

int DaySlots::rowHeight() const { return fontMetrics().height() + 6; }

QSize DaySlots::sizeHint() const { return {300, rowCount() * rowHeight()}; }

void DaySlots::setGranularity(int minutes)
{
    granularity_ = minutes;
    selectedTime_ = selectedTime_ / minutes * minutes;
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

int DaySlots::timeAt(int y) const { return std::clamp(y / rowHeight(), 0, rowCount() - 1) * granularity_; }

int DaySlots::yOf(int minutes) const { return minutes / granularity_ * rowHeight(); }

QRect DaySlots::eventRect(const DayView::Item &it) const
{
    const cal::Minutes d0 = cal::minutesOf(dayOfDate(view_.date()));
    const int w = width() - kGutter - 4;
    const double top = double(it.start - d0) / granularity_ * rowHeight();
    const double bottom = double(it.end - d0) / granularity_ * rowHeight();
    const int x0 = kGutter + 2 + it.column * w / it.columns, x1 = kGutter + 2 + (it.column + 1) * w / it.columns;
    return QRect(x0, int(top), x1 - x0 - 2, std::max(rowHeight() - 1, int(bottom - top) - 1));
}

int64_t DaySlots::eventAt(const QPoint &p)
{
    const auto &items = view_.items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (!it->allDay && eventRect(*it).contains(p)) return it->id;
    return 0;
}

void DaySlots::selectTime(int minutes)
{
    selectedTime_ = std::clamp(minutes / granularity_ * granularity_, 0, 24 * 60 - granularity_);
    selectedEvent_ = 0;
    view_.scroller()->ensureVisible(0, yOf(selectedTime_) + rowHeight() / 2, 0, rowHeight());
    update();
}

void DaySlots::paintEvent(QPaintEvent *ev)
{
    QPainter p(this);
    const QRect dirty = ev->rect();
    const int rh = rowHeight();
    p.fillRect(QRect(0, dirty.top(), kGutter, dirty.height()), palette().window());
    QFont base = font(), small = font();
    small.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.8));
    const int first = std::max(0, dirty.top() / rh), last = std::min(rowCount() - 1, dirty.bottom() / rh);
    for (int r = first; r <= last; ++r) {
        const int t = r * granularity_;
        const int y = r * rh;
        const bool active = t >= kActiveFromHour * 60 && t < kActiveToHour * 60;
        QRect row(kGutter, y, width() - kGutter, rh);
        p.fillRect(row, active ? kActiveHoursColour : kInactiveHoursColour);
        if (t == selectedTime_ && selectedEvent_ == 0 && hasFocus()) {
            QColor sel = palette().highlight().color();
            sel.setAlpha(90);
            p.fillRect(row, sel);
        }
        const bool hour = t % 60 == 0;
        p.setPen(hour ? palette().mid().color() : palette().midlight().color());
        p.drawLine(hour ? 0 : kGutter, y, width(), y);
        if (hour) {
            p.setFont(base);
            p.setPen(palette().windowText().color());
            p.drawText(QRect(0, y, kGutter - 6, rh), Qt::AlignRight | Qt::AlignVCenter,
                       QString("%1:00").arg(t / 60, 2, 10, QChar('0')));
        } else if (rh >= 14) {
            p.setFont(small);
            p.setPen(palette().placeholderText().color());
            p.drawText(QRect(0, y, kGutter - 6, rh), Qt::AlignRight | Qt::AlignVCenter,
                       QString(":%1").arg(t % 60, 2, 10, QChar('0')));
        }
    }
    p.setPen(palette().mid().color());
    p.drawLine(kGutter - 1, dirty.top(), kGutter - 1, dirty.bottom());

    p.setFont(base);
    for (const auto &it : view_.items()) {
        if (it.allDay) continue;
        const QRect r = eventRect(it);
        if (!r.intersects(dirty)) continue;
        p.fillRect(r, categoryColour(it.category));
        p.setPen(it.id == selectedEvent_ ? QPen(palette().highlight().color(), 2)
                                         : QPen(categoryColour(it.category).darker(150)));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(categoryTextColour(it.category));
        const QRect text = r.adjusted(4, 1, -3, -1);
        const QFontMetrics fm(base);
        if (text.height() < 2 * fm.height())
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(it.text, Qt::ElideRight, text.width()));
        else p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, it.text);
    }
}

void DaySlots::mousePressEvent(QMouseEvent *e)
{
    setFocus();
    const QPoint pos = e->position().toPoint();
    if (int64_t id = eventAt(pos)) {
        selectedEvent_ = id;
        update();
        return;
    }
    if (pos.x() >= kGutter) {
        selectedEvent_ = 0;
        selectedTime_ = timeAt(pos.y());
        update();
    }
}

void DaySlots::mouseDoubleClickEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (int64_t id = eventAt(pos)) return emit view_.eventActivated(id);
    selectedTime_ = timeAt(pos.y());
    emit view_.slotActivated(QDateTime(view_.date(), QTime(selectedTime_ / 60, selectedTime_ % 60)), granularity_);
}

void DaySlots::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Up:
        selectTime(selectedTime_ - granularity_);
        break;
    case Qt::Key_Down:
        selectTime(selectedTime_ + granularity_);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selectedEvent_) emit view_.eventActivated(selectedEvent_);
        else
            emit view_.slotActivated(QDateTime(view_.date(), QTime(selectedTime_ / 60, selectedTime_ % 60)),
                                     granularity_);
        break;
    case Qt::Key_Delete:
        if (selectedEvent_) emit view_.eventDeleteAsked(selectedEvent_);
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

}  // namespace wm
