// Programme details from the guide program's data library (epgdataeng):
// title, start, end and genre of what a display channel broadcasts at a
// given time. Without the library the details stay off and the genre is
// "99".
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kiso::guide {

// The details of one programme; texts UTF-8.
struct ProgramRecord {
    std::string title;      // at most 399 bytes in CP932
    time_t start = 0;       // local date and time
    time_t end = 0;
    int32_t duration = 0;   // end - start, seconds
    std::string genre;      // at most 149 bytes in CP932
};

// With a path: loads that library and keeps it. Without (null or empty):
// lets a loaded one go and loads "epgdataeng.so" from the guide's APP_PATH
// folder. 1 when loaded, 0 otherwise.
int LoadEpgLibrary(const char* path = nullptr);
void FreeEpgLibrary();

class CProgramDetails {
public:
    explicit CProgramDetails(uint16_t channel) : channel_(channel) {}
    virtual ~CProgramDetails() = default;

    // The time asked about; 0 leaves it unset (what runs now).
    void SetStartTime(time_t start);
    // 1 when the details were fetched and read.
    int FetchDetails();

    const ProgramRecord& GetRecord() const { return record_; }
    const std::string& GetGenreText() const { return record_.genre; }
    // "99" until details are loaded.
    const char* GetGenreCode() const;

private:
    uint16_t channel_;
    time_t start_ = 0;
    bool hasStart_ = false;
    bool loaded_ = false;
    ProgramRecord record_;
};

// Reads a details text (CP932, at most `size` bytes, ending at a NUL if it
// has one): "title,start,end,genre[,more]" with start and end as
// "YYYYMMDDhhmm" in local time. False when a field is missing or a time is
// not twelve digits.
bool ParseProgramDetails(const char* text, size_t size, ProgramRecord* out);

}  // namespace kiso::guide
