// mimedump: reads a raw message and shows what the program makes of it.
//
//   mimedump MESSAGE.eml [OUTPUT_FOLDER]
//   mimedump --stored MESSAGE.eml OUTPUT_FOLDER
//
// Prints the decoded sender and subject and the entity tree (type, name,
// content id, disposition, transfer encoding, body and decoded sizes). With
// an output folder, writes body.html and body.txt (the bodies the program
// would store) and every leaf part's decoded content as part-<path>[-name].
//
// --stored writes what moving the message into the In Box keeps: HTML and TEXT
// as stored.html and stored.txt, every image and file row in order as
// image-<n>-<name> / file-<n>-<name>, and stored.json indexing them (ATT,
// ENTITY, SUFFIX, CID, file, size), or {"error": ...} with the decoding error
// that stops the move (exit status 1).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "mime/HeaderText.h"
#include "mime/IpMessage.h"
#include "mime/MimeMess.h"
#include "mail/PreSort.h"
#include "store/Cursor.h"

using namespace wm::mime;

namespace {

const char *encodingName(TIpMimeEncodingMethod m)
{
    switch (m) {
    case em7Bit:
        return "7bit";
    case em8Bit:
        return "8bit";
    case emBase64:
        return "base64";
    case emBinary:
        return "binary";
    case emBinHex:
        return "binhex";
    case emQuoted:
        return "quoted-printable";
    case emUUEncode:
        return "uuencoded";
    case emUnknown:
        return "unknown";
    }
    return "?";
}

// Keeps a file name inside the output folder.
std::string safeName(std::string s)
{
    for (char &c : s)
        if (c == '/' || c == '\\' || (unsigned char)c < 32) c = '_';
    if (s == "." || s == "..") s = "_";
    return s;
}

bool writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out);
}

void dump(const TIpMimeEntity &e, const std::string &path, int depth, const std::string *folder)
{
    std::string decoded, error;
    try {
        e.DecodeBodyTo(decoded);
    } catch (const TIpMimeError &err) {
        error = err.what();
    }
    std::cout << std::string(size_t(depth) * 2, ' ') << (path.empty() ? "message" : path) << ": "
              << (e.MimeFlag ? e.MainType + "/" + e.SubType : std::string("(no Content-Type)"));
    if (!e.PartName.empty()) std::cout << " name=\"" << e.PartName << "\"";
    if (!e.ContentIdText.empty()) std::cout << " id=" << e.ContentIdText;
    if (!e.DispositionType.empty()) {
        std::cout << " disposition=" << e.DispositionType;
        if (!e.DispositionFileName.empty()) std::cout << " filename=\"" << e.DispositionFileName << "\"";
    }
    if (!e.CharsetParam.empty()) std::cout << " charset=" << e.CharsetParam;
    std::cout << " encoding=" << encodingName(e.TransferEncoding) << " body=" << e.BodyStream().size()
              << " decoded=" << decoded.size();
    if (!error.empty()) std::cout << " error=\"" << error << "\"";
    std::cout << "\n";
    if (folder && !e.SubParts.Count() && !e.BodyStream().empty()) {
        std::string name = "part-" + (path.empty() ? std::string("0") : path);
        std::string given = !e.DispositionFileName.empty() ? e.DispositionFileName : e.PartName;
        if (!given.empty()) name += "-" + safeName(DecodeEncodedWords(given, LocalCharset()));
        writeFile(*folder + "/" + name, decoded);
    }
    for (int i = 0; i < e.SubParts.Count(); ++i)
        dump(*e.SubParts[i], path + (path.empty() ? "" : ".") + std::to_string(i + 1), depth + 1, folder);
}

std::string json(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

int dumpStored(const std::string &raw, const std::string &folder)
{
    ::mkdir(folder.c_str(), 0755);
    std::ofstream index(folder + "/stored.json", std::ios::binary | std::ios::trunc);
    wm::mail::StoredForm form;
    try {
        form = wm::mail::storedForm(raw);
    } catch (const TIpMimeError &err) {
        index << "{\"error\": " << json(err.what()) << "}\n";
        std::cerr << "mimedump: the move to the In Box stops: " << err.what() << "\n";
        return 1;
    }
    writeFile(folder + "/stored.html", form.html);
    writeFile(folder + "/stored.txt", form.text);
    index << "{\"HTML\": \"stored.html\", \"TEXT\": \"stored.txt\", \"ATT\": " << json(form.attachmentSeen ? "ATT" : "")
          << ",\n \"parts\": [";
    int n = 0;
    for (const auto &p : form.parts) {
        // The store keeps only as much of the name as its field holds.
        std::string entity = p.name.substr(0, wm::fieldCut(p.name, 50));
        std::string file = (p.image ? "image-" : "file-") + std::to_string(++n) + "-" + safeName(entity);
        std::string bytes;
        p.decodeTo([&](std::string_view piece) { bytes += piece; });
        writeFile(folder + "/" + file, bytes);
        index << (n > 1 ? ",\n  " : "\n  ") << "{\"table\": " << json(p.image ? "EMimages" : "EMfiles")
              << ", \"ENTITY\": " << json(entity)
              << ", \"SUFFIX\": " << json(p.suffix.substr(0, wm::fieldCut(p.suffix, 10)));
        if (p.image) index << ", \"CID\": " << json(p.cid);
        index << ", \"file\": " << json(file) << ", \"size\": " << bytes.size() << "}";
    }
    index << "]}\n";
    std::cout << "stored: ATT=" << (form.attachmentSeen ? "ATT" : "") << " parts=" << form.parts.size() << " in "
              << folder << "\n";
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::string(argv[1]) == "--stored") {
        std::ifstream in(argv[2], std::ios::binary);
        if (!in) {
            std::cerr << "mimedump: cannot read " << argv[2] << "\n";
            return 1;
        }
        return dumpStored(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), argv[3]);
    }
    if (argc < 2 || argc > 3) {
        std::cerr
            << "usage: mimedump MESSAGE.eml [OUTPUT_FOLDER]\n       mimedump --stored MESSAGE.eml OUTPUT_FOLDER\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "mimedump: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    TMimeMess header;
    header.SetText(raw);
    header.DecodeMessage();
    std::cout << "From: " << header.Header.SenderText << "\n";
    std::cout << "Subject: " << header.Header.SubjectText << "\n";

    TIpMessage msg;
    msg.LoadRawMessage(std::move(raw));
    std::string folder;
    if (argc == 3) {
        folder = argv[2];
        ::mkdir(folder.c_str(), 0755);
    }
    dump(msg, "", 0, argc == 3 ? &folder : nullptr);

    if (argc == 3) {
        auto save = [&](TIpMimeEntity *e, const char *file) {
            if (!e) return;
            try {
                writeFile(folder + "/" + file, e->DecodedBody());
            } catch (const TIpMimeError &err) {
                std::cerr << "mimedump: " << file << ": " << err.what() << "\n";
            }
        };
        save(msg.FindHtmlPart(), "body.html");
        save(msg.FindPlainPart(), "body.txt");
        if (!msg.MimeFlag) writeFile(folder + "/body.txt", std::string(msg.BodyStream()));
    }
    return 0;
}
