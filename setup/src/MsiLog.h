// The setup log: "VelmoraMsiLog.txt" in the temporary-files folder, to which every step of
// setup appends. Each piece opens the file, appends at its end and closes it again, so
// the file is never held open between two writes and outside readers can always open it.
#pragma once
#include "UnicodeString.h"
#include "file.h"

extern const wchar_t kSetupLogName[];

class CMsiLog : public CFile
{
public:
    // With EnableMsiLog set, opens the file and starts a new one with the banner.
    explicit CMsiLog(bool unicode);
    ~CMsiLog() override;

    // Opens for appending; true when the file existed before. An existing file decides
    // the encoding (UTF-16 when it begins with a byte-order mark).
    bool Open();
    // Appends one piece; a piece that cannot be written raises the file's error. Narrow text
    // is ANSI; a UTF-16 file takes wide text as it is, an ANSI file takes it converted.
    void Write(const CString& text);
    void Write(const CUnicodeString& text);

    const CUnicodeString& GetPath() const { return m_path; }
    bool IsUnicode() const { return m_unicode; }

    // The pieces of the run's lines. A piece that cannot be written (a log that another
    // program holds, a full drive) is lost and never stops the run: the first such failure
    // is shown, the others only go to the framework's message log.
    CMsiLog& operator<<(const char* text);
    CMsiLog& operator<<(const wchar_t* text);
    CMsiLog& operator<<(const CUnicodeString& text);
    CMsiLog& operator<<(unsigned value);
    CMsiLog& operator<<(int value);

private:
    using CFile::Open;
    using CFile::Write;

    // One piece given narrow or wide (the other null), in the file's encoding.
    void AppendPiece(const CString* narrow, const CUnicodeString* wide);
    // Writes the piece and keeps a failure to itself (see the stream operators).
    void WriteOrReport(const CString* narrow, const CUnicodeString* wide);

    CUnicodeString m_path;
    bool m_unicode;
    bool m_failureShown;
    DWORD m_lockWaitMs;  // how long the next piece waits for the append lock
};

// The full path of the setup log.
CUnicodeString GetSetupLogPath();
// "=" x 49, CR LF, "LOGGING started at " + the local time, CR LF CR LF.
CString BuildSetupLogBanner();

// The process-wide log (ANSI until an existing file says otherwise), made on first use.
CMsiLog& GetSetupLog();

// The first run's reset: deletes the old log and, with EnableMsiLog, starts a new one
// (UTF-16 when unicode is set). Returns the log's path.
CUnicodeString ResetSetupLog(bool unicode);
