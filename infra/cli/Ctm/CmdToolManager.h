// The command pipeline: command text -> tokens -> parser -> parsed objects ->
// command processors.
#ifndef KSQ_CMD_TOOL_MANAGER_H
#define KSQ_CMD_TOOL_MANAGER_H

// Error convention of the front-end framework: operations return 0 on success
// and -1 on failure (process also CTM_COMMAND_FAILED), creators return none,
// checks return bool. Nothing in the framework prints except the out-of-memory
// line of a failed allocation; the scanner, the grammar and the parsers print
// their own refusals before they return.

#include <string>

#include "ArrayList.h"

// Empty link functions, defined beside the static registration objects of the
// parsers and of the command processors: calling them keeps those units, and
// so the registrations, in the program.
void initParserLib();
void initCmdPro();

// process result when every step succeeded but a command processor reported
// a failure: the command ran and failed. main passes it on as exit status.
enum { CTM_COMMAND_FAILED = 3 };

class CmdToolManager {
public:
    // The one manager, created on first use (none if that allocation fails).
    [[nodiscard]] static CmdToolManager* getInstance();
    CmdToolManager(const CmdToolManager&) = delete;
    CmdToolManager& operator=(const CmdToolManager&) = delete;
    virtual ~CmdToolManager() {}

    // Runs one command: 0 when every processor succeeded, -1 when a step
    // before the processors failed or a parsed object found no processor,
    // CTM_COMMAND_FAILED when a processor returned anything but 0. The scanner
    // serves one command per program run.
    [[nodiscard]] int process(const std::string& command);

    // Steps of process, usable on their own. parseCommand returns the parsed
    // objects (never released: they live until the program ends) or none;
    // the tokens and the parser are destroyed before it returns.
    [[nodiscard]] ParsedObjectList* parseCommand(const std::string& command);
    // Creates a processor for every object and runs it; the processors are
    // never released either.
    [[nodiscard]] int runProcessors(ParsedObjectList* parsedObjects);

    // Extension point between parser creation and parsing; does nothing.
    int handleTokens(TokenList* tokenListPtr);

protected:
    CmdToolManager() = default;
};

#endif
