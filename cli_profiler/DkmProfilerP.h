// The profiler command's option parser: one handler per option token, values
// gathered in fields, one parsed object when every token was accepted.
#ifndef DKM_PROFILER_P_H
#define DKM_PROFILER_P_H

#include <string>

#include "ArrayList.h"
#include "Parser.h"
#include "ksq_types.h"

// Each option is tested on its own; tests across options (device count
// against size count, output name, ranges) belong to the command driver.
class Test1Parser : public Parser {
public:
    // At most this many entries in the device list and in the size list.
    enum { MAX_VD_COUNT = 64 };

    explicit Test1Parser(U16 tokenId);
    ~Test1Parser() override;

    // Creation method of the parser registry.
    [[nodiscard]] static Test1Parser* create(U16 tokenId);
    // A new list (owned by the caller) of the command token ids 1, 4 and 13.
    [[nodiscard]] static TokenIdList* getSupportedTokenId();

    // A new list holding one test1ParsedObject, or none when a token was rejected.
    [[nodiscard]] ParsedObjectList* parse(TokenList* tokenListPtr) override;

    // Token handlers: 0 accepts, -1 rejects. Each first checks that the token
    // at tokenIndex has its own id.
    int testToken(TokenList* tokenListPtr, U8 tokenIndex);
    int convertToken(TokenList* tokenListPtr, U8 tokenIndex);
    int helpToken(TokenList* tokenListPtr, U8 tokenIndex);
    int driveToken(TokenList* tokenListPtr, U8 tokenIndex);
    int driveSizeToken(TokenList* tokenListPtr, U8 tokenIndex);
    int traceToken(TokenList* tokenListPtr, U8 tokenIndex);
    int partitionToken(TokenList* tokenListPtr, U8 tokenIndex);
    int inputTraceToken(TokenList* tokenListPtr, U8 tokenIndex);
    int profilerOutputToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleDateToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleTimeToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleLogToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleCpuToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleDurationToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleStartTimeToken(TokenList* tokenListPtr, U8 tokenIndex);
    int handleCfgToken(TokenList* tokenListPtr, U8 tokenIndex);

private:
    // Result of a string option: rejected, accepted without a value token
    // (field unchanged), or value stored.
    enum StringOptionResult { OPTION_REJECTED = -1, OPTION_NO_VALUE = 0, OPTION_STORED = 1 };

    int commandToken(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId);
    int listOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId, devList& list);
    StringOptionResult stringOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId, std::string& field);
    int integerOption(TokenList* tokenListPtr, U8 tokenIndex, U16 tokenId, int& value);
    void fillMasterTokenList();
    void registerHandlers();

    std::string dkmDate_;
    std::string dkmTime_;
    devList devList_;          // owned strings: device paths as given
    devSizeList devSizeList_;  // owned strings: device sizes in GB as given
    U8 traceValue_;            // 1 Linux, 0 Windows
    U8 logValue_;              // low 8 bits of the LOG value
    int cpuValue_;             // -1 when absent
    U32 durationValue_;        // run time in seconds
    U32 startTimeValue_;       // start delay in minutes
    std::string partition_;
    std::string inputTrace_;
    std::string cfgType_;
    std::string profilerOutput_;
};

#endif
