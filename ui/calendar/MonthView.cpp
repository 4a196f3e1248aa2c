#include "ui/calendar/MonthView.h"

#include "ui/Today.h"
#include "ui/calendar/CalendarLook.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace wm {

namespace {

constexpr int kWeeks = 6;
constexpr int kArrowWidth = 28;
const QLocale kEnglish(QLocale::English, QLocale::UnitedKingdom);

}  // namespace

MonthView::MonthView(cal::CalendarStore &store, QWidget *parent) : QWidget(parent), store_(store)
{
    setObjectName("VpMonthView1");
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(280, 240);
    setAttribute(Qt::WA_OpaquePaintEvent);
    date_ = today();
}

void MonthView::setDate(const QDate &d)
{
    if (!d.isValid() || d == date_) return;
    date_ = d;
    update();
    emit dateChanged(d);
}

QString MonthView::heading() const { return kEnglish.toString(date_, "MMMM yyyy"); }

QDate MonthView::firstShown() const
{
    QDate first(date_.year(), date_.month(), 1);
    return first.addDays(-(first.dayOfWeek() - 1));
}

void MonthView::load()
{
    const cal::Day from = dayOfDate(firstShown());
    if (from == loadedFrom_ && loadedGeneration_ == store_.generation() && !days_.empty()) return;
    loadedFrom_ = from;
    loadedGeneration_ = store_.generation();
    days_.assign(kWeeks * 7, {});
    const cal::EventRange r = store_.range(from, from + kWeeks * 7);
    for (const auto &o : r.occurrences) {
        const cal::CalEvent &e = r.events[o.event];
        // An event runs over each day it touches; its end is exclusive.
        const cal::Day last = cal::dayOfMinutes(std::max(o.start, o.end - 1));
        for (cal::Day d = std::max(from, cal::dayOfMinutes(o.start)); d <= last && d < from + kWeeks * 7; ++d)
            days_[size_t(d - from)].events.emplace_back(QString::fromStdString(e.description), e.category);
    }
}

bool MonthView::isBold(const QDate &d)
{
    load();
    const qint64 i = firstShown().daysTo(d);
    return i >= 0 && i < kWeeks * 7 && !days_[size_t(i)].events.empty();
}

QStringList MonthView::eventsOn(const QDate &d)
{
    load();
    QStringList out;
    const qint64 i = firstShown().daysTo(d);
    if (i < 0 || i >= kWeeks * 7) return out;
    for (const auto &[text, category] : days_[size_t(i)].events) out << text;
    return out;
}

int MonthView::headingHeight() const { return fontMetrics().height() + 14; }
int MonthView::namesHeight() const { return fontMetrics().height() + 6; }

QRect MonthView::arrowRect(bool next) const
{
    return next ? QRect(width() - kArrowWidth - 4, 0, kArrowWidth, headingHeight())
                : QRect(4, 0, kArrowWidth, headingHeight());
}

QRect MonthView::cellRect(const QDate &d) const
{
    const qint64 i = firstShown().daysTo(d);
    if (i < 0 || i >= kWeeks * 7) return {};
    const int top = headingHeight() + namesHeight();
    const int col = int(i % 7), row = int(i / 7);
    const int x0 = col * width() / 7, x1 = (col + 1) * width() / 7;
    const int y0 = top + row * (height() - top) / kWeeks, y1 = top + (row + 1) * (height() - top) / kWeeks;
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

QDate MonthView::dateAt(const QPoint &p) const
{
    const int top = headingHeight() + namesHeight();
    if (p.y() < top || p.x() < 0 || p.x() >= width() || p.y() >= height()) return {};
    const int col = std::min(6, p.x() * 7 / std::max(1, width()));
    const int row = std::min(kWeeks - 1, (p.y() - top) * kWeeks / std::max(1, height() - top));
    return firstShown().addDays(row * 7 + col);
}

void MonthView::paintEvent(QPaintEvent *)
{
    load();
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFont base = font();

    // Heading with the month's arrows.
    QFont headFont = base;
    headFont.setBold(true);
    headFont.setPointSizeF(base.pointSizeF() * 1.25);
    p.fillRect(QRect(0, 0, width(), headingHeight()), palette().window());
    p.setFont(headFont);
    p.setPen(palette().windowText().color());
    p.drawText(QRect(0, 0, width(), headingHeight()), Qt::AlignCenter, heading());
    p.setFont(base);
    p.drawText(arrowRect(false), Qt::AlignCenter, QString::fromUtf8("\u25C0"));
    p.drawText(arrowRect(true), Qt::AlignCenter, QString::fromUtf8("\u25B6"));

    // Short day names, Monday first.
    const int namesTop = headingHeight();
    for (int c = 0; c < 7; ++c) {
        QRect r(c * width() / 7, namesTop, (c + 1) * width() / 7 - c * width() / 7, namesHeight());
        p.drawText(r, Qt::AlignCenter, kEnglish.dayName(c + 1, QLocale::ShortFormat));
    }
    p.setPen(palette().mid().color());
    p.drawLine(0, namesTop + namesHeight() - 1, width(), namesTop + namesHeight() - 1);

    QFont small = base;
    small.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.85));
    const QFontMetrics smallMetrics(small);
    const QDate first = firstShown();
    const QDate now = today();
    for (int i = 0; i < kWeeks * 7; ++i) {
        const QDate d = first.addDays(i);
        const QRect cell = cellRect(d);
        const bool outside = d.month() != date_.month();
        const bool selected = d == date_;
        p.setPen(palette().mid().color());
        p.drawRect(cell.adjusted(0, 0, -1, -1));
        if (d == now) p.fillRect(cell.adjusted(1, 1, -1, -1), QColor(235, 243, 255));
        const auto &items = days_[size_t(i)].events;
        QFont dayFont = base;
        dayFont.setBold(!items.empty());
        p.setFont(dayFont);
        p.setPen(selected ? kSelectedDayColour : outside ? kOutsideDayColour : palette().text().color());
        const int line = QFontMetrics(dayFont).height();
        p.drawText(QRect(cell.left() + 3, cell.top() + 1, cell.width() - 6, line), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(d.day()));
        if (selected) {
            p.setPen(QPen(kSelectedDayColour, 2));
            p.drawRect(cell.adjusted(1, 1, -2, -2));
        }
        // The events, as many as fit, then how many more.
        p.setFont(small);
        const int h = smallMetrics.height();
        int y = cell.top() + line + 1;
        const int room = (cell.bottom() - 2 - y) / h;
        const int shown = int(items.size()) <= room ? int(items.size()) : std::max(0, room - 1);
        for (int k = 0; k < shown; ++k) {
            QRect r(cell.left() + 3, y, cell.width() - 6, h);
            const int category = items[size_t(k)].second;
            p.fillRect(r.adjusted(0, 1, 0, 0), categoryColour(category));
            p.setPen(outside ? categoryTextColour(category).lighter(120) : categoryTextColour(category));
            p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                       smallMetrics.elidedText(items[size_t(k)].first, Qt::ElideRight, r.width() - 5));
            y += h;
        }
        if (shown < int(items.size()) && room > 0) {
            p.setPen(outside ? kOutsideDayColour : palette().text().color());
            p.drawText(QRect(cell.left() + 3, y, cell.width() - 6, h), Qt::AlignLeft | Qt::AlignVCenter,
                       QString("+%1 more").arg(int(items.size()) - shown));
        }
    }
}

void MonthView::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Left:
        setDate(date_.addDays(-1));
        break;
    case Qt::Key_Right:
        setDate(date_.addDays(1));
        break;
    case Qt::Key_Up:
        setDate(date_.addDays(-7));
        break;
    case Qt::Key_Down:
        setDate(date_.addDays(7));
        break;
    case Qt::Key_PageUp:
        setDate(date_.addMonths(-1));
        break;
    case Qt::Key_PageDown:
        setDate(date_.addMonths(1));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit dayActivated(date_);
        break;
    default:
        QWidget::keyPressEvent(e);
    }
}

void MonthView::mousePressEvent(QMouseEvent *e)
{
    setFocus();
    const QPoint pos = e->position().toPoint();
    if (arrowRect(false).contains(pos)) return setDate(date_.addMonths(-1));
    if (arrowRect(true).contains(pos)) return setDate(date_.addMonths(1));
    if (QDate d = dateAt(pos); d.isValid()) setDate(d);
}

void MonthView::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (QDate d = dateAt(e->position().toPoint()); d.isValid()) {
        setDate(d);
        emit dayActivated(d);
    }
}

void MonthView::wheelEvent(QWheelEvent *e)
{
    if (e->angleDelta().y() == 0) return;
    setDate(date_.addMonths(e->angleDelta().y() > 0 ? -1 : 1));
}

}  // namespace wm
