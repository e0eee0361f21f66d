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
    // Appends one piece: ANSI text as it is, or converted to UTF-16LE in a UTF-16 file.
    void Write(const CString& text);

    const CUnicodeString& GetPath() const { return m_path; }
    bool IsUnicode() const { return m_unicode; }

    CMsiLog& operator<<(const char* text);
    CMsiLog& operator<<(const wchar_t* text);
    CMsiLog& operator<<(const CUnicodeString& text);
    CMsiLog& operator<<(unsigned value);
    CMsiLog& operator<<(int value);

private:
    using CFile::Open;
    using CFile::Write;

    CUnicodeString m_path;
    bool m_unicode;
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
