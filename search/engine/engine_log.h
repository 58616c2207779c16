// What the engine has to tell an operator: why a database file is not served, and that changes
// to the files can be seen only by their size and times. The engine writes nowhere itself: a
// program with an operator to tell (the dictionary server) installs a sink, and without one
// nothing is said (the main program shows its user no such lines).
//
// A notice that can come with every request (a file not served) carries a kind, the same for
// every notice about one file for one reason, so that the sink can fold a flood into a count a
// second (the dictionary server hands them to its LogFolder); a notice said once has a kind of
// its own.
#ifndef ETOVASK_SEARCH_ENGINE_ENGINE_LOG_H_
#define ETOVASK_SEARCH_ENGINE_ENGINE_LOG_H_

#include <functional>
#include <string>
#include <string_view>

using EngineLogSink = std::function<void(const std::string& kind, const std::string& line)>;

// Replaces the process's sink (an empty one says nothing). Safe while engines run.
void SetEngineLogSink(EngineLogSink sink);
// Whether a sink is installed: notices are not even put together without one.
bool EngineLogWanted();
void EngineLog(const std::string& kind, const std::string& line);

// "not serving PATH: WHY", folded by file and reason.
void EngineLogNotServed(const std::string& path, std::string_view why);

#endif  // ETOVASK_SEARCH_ENGINE_ENGINE_LOG_H_
