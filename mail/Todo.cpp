#include "mail/Todo.h"

#include "store/Names.h"

namespace wm::mail {

namespace {

// Posts the edit of the task in hand first: a reference must not be written
// beside a task row left half edited.
void postTask(TDD &dd)
{
    auto s = dd.TODO1->state();
    if (s == Cursor::State::Edit || s == Cursor::State::Insert) dd.TODO1->post();
}

// A cursor of its own over shared's table, so a lookup moves no list.
struct OwnCursor : Cursor {
    OwnCursor(Cursor &shared, const char *name, const char *index)
        : Cursor(shared.database(), shared.table(), name, index)
    {
        open();
    }
};

// The stored message emrec, read through em; false when there is none.
bool findEmail(Cursor &em, int64_t emrec) { return emrec > 0 && em.findKey({Value(emrec)}); }

void addEmailRef(Cursor &refs, Cursor &em, int64_t taskId)
{
    refs.insert();
    refs.setField(fld::TYPE, refType::Email);
    refs.setField(fld::NAME, em.asString(fld::ADDRESS));
    refs.setField(fld::REF, em.asString(fld::SUBJECT));
    refs.setField(fld::EMAILNUM, em.asInt(fld::EMREC));
    refs.setField(fld::ID, taskId);
    refs.post();
}

int64_t addTask(TDD &dd, const std::string &today, const std::string &task, bool fromEmail)
{
    Cursor &tasks = *dd.TODO1;
    tasks.insert();
    if (fromEmail) {
        tasks.setField(fld::ORDER, 1.0);
        tasks.setField(fld::DONE, false);
        tasks.setField(fld::TASK, task);
    }
    tasks.setField(fld::DUEDATE, today);
    tasks.setField(fld::NOTES, std::string(kNewTaskNotes));
    tasks.post();
    return tasks.asInt(fld::ID);
}

}  // namespace

int64_t AddTodoEntry(TDD &dd, const std::string &today)
{
    postTask(dd);
    Database::Transaction tx(dd.sideDb());
    const int64_t id = addTask(dd, today, {}, false);
    tx.commit();
    return id;
}

bool DeleteTodoEntry(TDD &dd, int64_t taskId)
{
    postTask(dd);
    OwnCursor task(*dd.TODO1, tbl::TODO1, "order");
    if (!task.gotoRow(taskId)) return false;
    OwnCursor refs(*dd.TODO2, tbl::TODO2, "id");
    refs.setRange({Value(taskId)});
    Database::Transaction tx(dd.sideDb());
    for (refs.first(); !refs.isEmpty(); refs.first()) refs.remove();
    task.remove();
    tx.commit();
    dd.TODO1->refresh();
    return true;
}

bool AttachTodoFile(TDD &dd, int64_t taskId, const std::string &path)
{
    postTask(dd);
    OwnCursor task(*dd.TODO1, tbl::TODO1, "order");
    if (!task.gotoRow(taskId)) return false;
    // The task's list shows the new reference when it stands on the task.
    const bool shown = !dd.TODO1->isEmpty() && dd.TODO1->asInt(fld::ID) == taskId;
    OwnCursor own(*dd.TODO2, tbl::TODO2, "id");
    Cursor &refs = shown ? *dd.TODO2 : own;
    const size_t slash = path.find_last_of('/');
    Database::Transaction tx(dd.sideDb());
    refs.insert();
    refs.setField(fld::TYPE, refType::File);
    refs.setField(fld::NAME, slash == std::string::npos ? path : path.substr(slash + 1));
    refs.setField(fld::REF, path);
    refs.setField(fld::EMAILNUM, int64_t(0));
    refs.setField(fld::ID, taskId);
    refs.post();
    tx.commit();
    return true;
}

bool AttachEmailToTodo(TDD &dd, int64_t taskId, int64_t emrec)
{
    postTask(dd);
    OwnCursor task(*dd.TODO1, tbl::TODO1, "order");
    OwnCursor em(*dd.EMemails, tbl::EMemails, idx::emrec);
    if (!task.gotoRow(taskId) || !findEmail(em, emrec)) return false;
    // The task's list shows the new reference when it stands on the task.
    const bool shown = !dd.TODO1->isEmpty() && dd.TODO1->asInt(fld::ID) == taskId;
    OwnCursor own(*dd.TODO2, tbl::TODO2, "id");
    Database::Transaction tx(dd.sideDb());
    addEmailRef(shown ? *dd.TODO2 : own, em, taskId);
    tx.commit();
    return true;
}

int64_t NewTodoFromEmail(TDD &dd, int64_t emrec, const std::string &task, const std::string &today)
{
    postTask(dd);
    OwnCursor em(*dd.EMemails, tbl::EMemails, idx::emrec);
    if (!findEmail(em, emrec)) return 0;
    Database::Transaction tx(dd.sideDb());
    const int64_t id = addTask(dd, today, task, true);
    addEmailRef(*dd.TODO2, em, id);
    tx.commit();
    return id;
}

bool DetachTodoRef(TDD &dd, int64_t refRow)
{
    // Through the list's cursor when it stands on the reference, so the list
    // follows; through a cursor of its own otherwise.
    Cursor &shared = *dd.TODO2;
    if (!shared.isEmpty() && shared.rowId() == refRow) {
        shared.remove();
        return true;
    }
    OwnCursor own(shared, tbl::TODO2, "id");
    if (!own.gotoRow(refRow)) return false;
    own.remove();
    if (shared.active()) shared.refresh();  // its list may show the row
    return true;
}

int64_t FindTodoEmail(TDD &dd, int64_t refRow)
{
    OwnCursor refs(*dd.TODO2, tbl::TODO2, "id");
    if (!refs.gotoRow(refRow) || refs.asString(fld::TYPE) != refType::Email) return 0;
    const int64_t emrec = refs.asInt(fld::EMAILNUM);
    OwnCursor em(*dd.EMemails, tbl::EMemails, idx::emrec);
    return findEmail(em, emrec) ? emrec : 0;
}

}  // namespace wm::mail
