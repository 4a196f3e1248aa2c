#pragma once
// The names of the mail store as code uses them: tables, fields, indexes,
// settings, and the coded values that several parts of the program write and
// compare. One constant per name, so a typo is a compile error; the schema
// (Schema.cpp) spells the same names, and a test holds the two together.
//
// Field and index names are shared where tables share them (DATE is DATE
// wherever it stands); lookups by name ignore letter case, but the constants
// keep the exact spelling of the store.
namespace wm {

// Table names (each also names its file: <table>.FF2).
namespace tbl {
inline constexpr char EMpresort[] = "EMpresort";
inline constexpr char EMemails[] = "EMemails";
inline constexpr char EMimages[] = "EMimages";
inline constexpr char EMfiles[] = "EMfiles";
inline constexpr char EMmessageid[] = "EMmessageid";
inline constexpr char EMaccounts[] = "EMaccounts";
inline constexpr char EMbook[] = "EMbook";
inline constexpr char EMout[] = "EMout";
inline constexpr char EMfilesout[] = "EMfilesout";
inline constexpr char Config[] = "Config";
inline constexpr char TODO1[] = "TODO1";
inline constexpr char TODO2[] = "TODO2";
}  // namespace tbl

// Field names.
namespace fld {
// Messages (EMpresort, EMemails, EMout) and their parts (EMimages, EMfiles, EMfilesout).
inline constexpr char ADDRESS[] = "ADDRESS";
inline constexpr char SUBJECT[] = "SUBJECT";
inline constexpr char DATE[] = "DATE";
inline constexpr char SIZE[] = "SIZE";
inline constexpr char FROMTO[] = "FROMTO";
inline constexpr char EML[] = "EML";
inline constexpr char ACCID[] = "ACCID";
inline constexpr char REC[] = "REC";
inline constexpr char WAY[] = "WAY";
inline constexpr char ANS[] = "ANS";
inline constexpr char ATT[] = "ATT";
inline constexpr char HTML[] = "HTML";
inline constexpr char TEXT[] = "TEXT";
inline constexpr char EMREC[] = "EMREC";
inline constexpr char BOOKREC[] = "BOOKREC";
inline constexpr char BOX[] = "BOX";
inline constexpr char ENTITY[] = "ENTITY";
inline constexpr char ID[] = "ID";
inline constexpr char SUFFIX[] = "SUFFIX";
inline constexpr char FILE[] = "FILE";
inline constexpr char CID[] = "CID";
inline constexpr char FILEPATH[] = "FILEPATH";
inline constexpr char MESSAGEID[] = "MESSAGEID";
inline constexpr char SENT[] = "SENT";      // EMpresort, EMemails: the Date: header
inline constexpr char UNREAD[] = "UNREAD";  // EMemails
inline constexpr char TRUST[] = "TRUST";    // EMpresort, EMemails: mail/SenderTrust.h
inline constexpr char MSGID[] = "MSGID";    // EMpresort, EMemails: the Message-ID header
inline constexpr char RECIPS[] = "RECIPS";  // EMemails, EMout: every recipient
// EMpresort: a screened message's unique id while its body is on the server.
inline constexpr char SERVERUID[] = "SERVERUID";
// EMaccounts.
inline constexpr char TITLE[] = "TITLE";
inline constexpr char FROM[] = "FROM";
inline constexpr char POP3HOST[] = "POP3HOST";
inline constexpr char POP3USER[] = "POP3USER";
inline constexpr char POP3PW[] = "POP3PW";
inline constexpr char POP3PORT[] = "POP3PORT";
inline constexpr char POP3TLS[] = "POP3TLS";
inline constexpr char POP3AUTO[] = "POP3AUTO";
inline constexpr char SMTPHOST[] = "SMTPHOST";
inline constexpr char SMTPAUTH[] = "SMTPAUTH";
inline constexpr char SMTPUSER[] = "SMTPUSER";
inline constexpr char SMTPPW[] = "SMTPPW";
inline constexpr char SMTPPORT[] = "SMTPPORT";
inline constexpr char SMTPTLS[] = "SMTPTLS";
inline constexpr char SMTPTLSMODE[] = "SMTPTLSMODE";
inline constexpr char DELETEIN[] = "DELETEIN";
inline constexpr char DEFAULT[] = "DEFAULT";
inline constexpr char SIGNATURE[] = "SIGNATURE";
inline constexpr char NAME[] = "NAME";  // also EMbook, TODO2
inline constexpr char POSITION[] = "POSITION";
inline constexpr char GOTLOGO[] = "GOTLOGO";
inline constexpr char LOGO[] = "LOGO";
inline constexpr char AUTHID[] = "AUTHID";
inline constexpr char SCREEN[] = "SCREEN";
// EMbook.
inline constexpr char EMAIL[] = "EMAIL";
inline constexpr char SHOW[] = "SHOW";
inline constexpr char HOW[] = "HOW";
inline constexpr char SINCE[] = "SINCE";
// Config (mixed case, as the store spells them).
inline constexpr char Name[] = "Name";
inline constexpr char Value[] = "Value";
inline constexpr char Type[] = "Type";
// TODO1, TODO2.
inline constexpr char ORDER[] = "ORDER";
inline constexpr char DONE[] = "DONE";
inline constexpr char TASK[] = "TASK";
inline constexpr char DUEDATE[] = "DUEDATE";
inline constexpr char DUETIME[] = "DUETIME";
inline constexpr char NOTES[] = "NOTES";
inline constexpr char TYPE[] = "TYPE";
inline constexpr char REF[] = "REF";
inline constexpr char EMAILNUM[] = "EMAILNUM";
}  // namespace fld

// Index names.
namespace idx {
inline constexpr char date[] = "date";            // EMpresort (default), EMemails, EMout (default)
inline constexpr char rec[] = "rec";              // EMpresort
inline constexpr char box[] = "box";              // EMemails (default)
inline constexpr char bookrec[] = "bookrec";      // EMemails (EMhist's default), EMimages, EMfiles, EMbook
inline constexpr char emrec[] = "emrec";          // EMemails, EMimages (default), EMfiles (default), EMout, EMfilesout
inline constexpr char bbs[] = "bbs";              // EMemails
inline constexpr char entity[] = "entity";        // EMimages, EMfiles
inline constexpr char messageid[] = "messageid";  // EMmessageid
inline constexpr char default_[] = "default";     // EMaccounts (default); "default" is a C++ word
inline constexpr char accid[] = "accid";          // EMaccounts
inline constexpr char email[] = "email";          // EMbook (default)
inline constexpr char name[] = "name";            // EMbook (EMbook2's default), Config (default)
inline constexpr char show[] = "show";            // EMbook
inline constexpr char id[] = "id";                // EMout, TODO2 (default)
inline constexpr char ID[] = "ID";                // Config
inline constexpr char order[] = "order";          // TODO1 (default)
}  // namespace idx

// The second cursors' own names.
namespace cur {
inline constexpr char EMhist[] = "EMhist";
inline constexpr char EMbook2[] = "EMbook2";
inline constexpr char EMsql[] = "EMsql";  // the query
}  // namespace cur

// Names of Config rows.
namespace setting {
inline constexpr char PWORD[] = "PWORD";  // start-up password (hashed)
inline constexpr char FAVAUTO[] = "FAVAUTO";
inline constexpr char AUTOTODAY[] = "AUTOTODAY";
inline constexpr char TIMEDIV[] = "TIMEDIV";
inline constexpr char ALARMSND[] = "ALARMSND";
inline constexpr char CalCateg[] = "CalCateg";      // followed by 0 to 9
inline constexpr char INSTALL[] = "INSTALL";        // the date the store was first opened
inline constexpr char REPLYQUOTE[] = "REPLYQUOTE";  // "NO": replies do not quote what they answer
inline constexpr char PWKEY[] = "PWKEY";            // the account password scrambler's key
}  // namespace setting

// EMemails.BOX: the box a stored message is in. There is no 3: the Pre-Sort
// box is the table EMpresort, the Out Box the table EMout.
namespace box {
inline constexpr int InBox = 1;
inline constexpr int Pending = 2;
inline constexpr int Cabinet = 4;
}  // namespace box

// EMemails.WAY.
namespace way {
inline constexpr char In[] = "IN";    // received
inline constexpr char Out[] = "OUT";  // sent
}  // namespace way

// EMemails.ANS: answered, else empty.
namespace ans {
inline constexpr char Answered[] = "A";
}
// EMemails.ATT: has attachments (images shown by Content-ID do not count), else empty.
namespace att {
inline constexpr char Attached[] = "ATT";
}

// TODO2.TYPE.
namespace refType {
inline constexpr char File[] = "FILE";
inline constexpr char Email[] = "EMAIL";
}  // namespace refType

// EMaccounts coded fields.
namespace account {
inline constexpr int IsDefault = 1;  // DEFAULT of the default account (the others 0)
inline constexpr int NotDefault = 0;
inline constexpr int LeaveOnServer = -1;  // DELETEIN; 0 (or more): delete after download
inline constexpr int DeleteFromServer = 0;
inline constexpr int TlsFromStart = 0;  // SMTPTLSMODE "Normal"
inline constexpr int TlsStartTls = 1;   // SMTPTLSMODE "Alternative"
}  // namespace account

}  // namespace wm
