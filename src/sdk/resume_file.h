#pragma once

// What a new run of the bot needs to resume its kept session: a small file
// of its working directory, readable by its owner alone (its token is as
// good as the session). Written whole, durably, whenever the session or its
// world changes; after each event taken only the count and the time are
// written over, in place (the file keeps its size), so that a kill costs at
// most the event being handled.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

struct ResumePoint {
    std::string world;  // the server, "address:port"
    int citizen = 0;
    int session = 0;
    std::string token;  // raw bytes
    std::string place;  // the world entered, empty before any
    std::uint32_t taken = 0;   // events taken
    long long takenAt = 0;     // when the last of them was taken (seconds since 1970)
};

class ResumeFile {
  public:
    explicit ResumeFile(std::string path) : path_(std::move(path)) {}
    ~ResumeFile();
    ResumeFile(const ResumeFile&) = delete;
    ResumeFile& operator=(const ResumeFile&) = delete;

    const std::string& path() const { return path_; }
    // The point kept in the file; nullopt when there is none or it cannot
    // be read (then `problem` says why, in Russian, Windows-1251; empty when
    // the file is simply missing).
    std::optional<ResumePoint> load(std::string& problem) const;
    // Replaces the file whole; false when it cannot be written.
    bool save(const ResumePoint& point);
    // Writes the point's count and time over the last saved point's (its
    // other fields are taken as they were saved).
    bool saveProgress(const ResumePoint& point);
    // Removes the file: nothing is left to resume.
    void forget();

  private:
    std::string path_;
    std::FILE* open_ = nullptr;  // the file as saved last, for writes in place
    std::string head_;           // its text before the count and the time
};
