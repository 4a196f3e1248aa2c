#pragma once
// The to-do list's changes: tasks (TODO1) and their references (TODO2) to
// files and stored messages. Each change is one transaction on the to-do
// tables' connection. Tasks, references and messages are named by their ids;
// lookups go through cursors of their own, and DD.TODO1 and DD.TODO2 (its
// detail) stand on what was added.
#include "store/TDD.h"

#include <cstdint>
#include <string>

namespace wm::mail {

// The notes a new task starts with.
inline constexpr char kNewTaskNotes[] = "Notes:\r\n";

// "Add New Entry": a task due on today ("yyyy-mm-dd") with the first notes,
// posted at once; TODO1 stands on it. Returns its ID.
int64_t AddTodoEntry(TDD &dd, const std::string &today);

// Deletes task taskId's references, then the task; files and messages are
// not touched. DD.TODO1 is refreshed, standing on the task after it. False
// when no task has this ID.
bool DeleteTodoEntry(TDD &dd, int64_t taskId);

// A "FILE" reference to path (a full path) for task taskId. False when no
// task has this ID.
bool AttachTodoFile(TDD &dd, int64_t taskId, const std::string &path);

// An "EMAIL" reference to message emrec for task taskId. False when no task
// has this ID or no stored message this EMREC.
bool AttachEmailToTodo(TDD &dd, int64_t taskId, int64_t emrec);

// A new task (ORDER 1, not done, due today) named task, with an "EMAIL"
// reference to message emrec, in one transaction. Returns the task's ID; 0
// when no stored message has this EMREC.
int64_t NewTodoFromEmail(TDD &dd, int64_t emrec, const std::string &task, const std::string &today);

// Deletes reference refRow (a TODO2 row id) only. False when there is no
// such reference.
bool DetachTodoRef(TDD &dd, int64_t refRow);

// The EMREC of the message that reference refRow (a TODO2 row id) names when
// it is an "EMAIL" reference; 0 when it names no stored message (EMAILNUM 0
// or less, or a message deleted since) or is no such reference.
int64_t FindTodoEmail(TDD &dd, int64_t refRow);

}  // namespace wm::mail
