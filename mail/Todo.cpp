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

void addEmailRef(TDD &dd, int64_t taskId)
{
    Cursor &em = *dd.EMemails, &refs = *dd.TODO2;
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

bool DeleteTodoEntry(TDD &dd)
{
    postTask(dd);
    if (dd.TODO1->isEmpty()) return false;
    Database::Transaction tx(dd.sideDb());
    Cursor &refs = *dd.TODO2;
    for (refs.first(); !refs.isEmpty(); refs.first()) refs.remove();
    dd.TODO1->remove();
    tx.commit();
    return true;
}

bool AttachTodoFile(TDD &dd, const std::string &path)
{
    postTask(dd);
    if (dd.TODO1->isEmpty()) return false;
    const size_t slash = path.find_last_of('/');
    Database::Transaction tx(dd.sideDb());
    Cursor &refs = *dd.TODO2;
    refs.insert();
    refs.setField(fld::TYPE, refType::File);
    refs.setField(fld::NAME, slash == std::string::npos ? path : path.substr(slash + 1));
    refs.setField(fld::REF, path);
    refs.setField(fld::EMAILNUM, int64_t(0));
    refs.setField(fld::ID, dd.TODO1->asInt(fld::ID));
    refs.post();
    tx.commit();
    return true;
}

bool AttachEmailToTodo(TDD &dd)
{
    postTask(dd);
    if (dd.TODO1->isEmpty() || dd.EMemails->isEmpty()) return false;
    Database::Transaction tx(dd.sideDb());
    addEmailRef(dd, dd.TODO1->asInt(fld::ID));
    tx.commit();
    return true;
}

int64_t NewTodoFromEmail(TDD &dd, const std::string &task, const std::string &today)
{
    postTask(dd);
    if (dd.EMemails->isEmpty()) return 0;
    Database::Transaction tx(dd.sideDb());
    const int64_t id = addTask(dd, today, task, true);
    addEmailRef(dd, id);
    tx.commit();
    return id;
}

bool DetachTodoRef(TDD &dd)
{
    if (dd.TODO2->isEmpty()) return false;
    dd.TODO2->remove();
    return true;
}

bool FindTodoEmail(TDD &dd)
{
    Cursor &em = *dd.EMemails, &refs = *dd.TODO2;
    if (refs.isEmpty() || refs.asString(fld::TYPE) != refType::Email) return false;
    if (em.indexName() != idx::emrec) em.setIndex(idx::emrec);
    const int64_t emrec = refs.asInt(fld::EMAILNUM);
    return emrec > 0 && em.findKey({emrec});
}

}  // namespace wm::mail
