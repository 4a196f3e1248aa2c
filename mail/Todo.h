#pragma once
// The to-do list's changes: tasks (TODO1) and their references (TODO2) to
// files and stored messages. Each change is one transaction on the to-do
// tables' connection; the cursors DD.TODO1 and DD.TODO2 (its detail) stand on
// what was changed.
#include "store/TDD.h"

#include <cstdint>
#include <string>

namespace wm::mail {

// The notes a new task starts with.
inline constexpr char kNewTaskNotes[] = "Notes:\r\n";

// "Add New Entry": a task due on today ("yyyy-mm-dd") with the first notes,
// posted at once; TODO1 stands on it. Returns its ID.
int64_t AddTodoEntry(TDD &dd, const std::string &today);

// Deletes the current task's references, then the task; files and messages
// are not touched. False when there is no task.
bool DeleteTodoEntry(TDD &dd);

// A "FILE" reference to path (a full path) for the current task. False when
// there is no task.
bool AttachTodoFile(TDD &dd, const std::string &path);

// An "EMAIL" reference to the current EMemails row for the current task.
// False when there is no task or no current message.
bool AttachEmailToTodo(TDD &dd);

// A new task (ORDER 1, not done, due today) named task, with an "EMAIL"
// reference to the current EMemails row, in one transaction. Returns the
// task's ID; 0 when there is no current message.
int64_t NewTodoFromEmail(TDD &dd, const std::string &task, const std::string &today);

// Deletes the current reference only. False when the task has none.
bool DetachTodoRef(TDD &dd);

// Puts EMemails (on its emrec index) on the message of the current "EMAIL"
// reference; false when the reference names no stored message (EMAILNUM 0
// or less, or a message deleted since).
bool FindTodoEmail(TDD &dd);

}  // namespace wm::mail
