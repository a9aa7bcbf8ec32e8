// The command pipeline: tokenise, pick the parser for the first token, parse,
// then hand every parsed object to its command processor.
#include "CmdToolManager.h"

#include "KsqCliCommandProcessor.h"
#include "KsqCliCpFactory.h"
#include "KsqCliParsedObject.h"
#include "Parser.h"
#include "ParserFactory.h"
#include "Token.h"
#include "Tokenizer.h"

static CmdToolManager* gCtm = nullptr;

// Destroys the manager when the program ends.
static struct CtmReleaser {
    ~CtmReleaser() {
        delete gCtm;
        gCtm = nullptr;
    }
} gCtmReleaser;

CmdToolManager* CmdToolManager::getInstance() {
    if (!gCtm) gCtm = new CmdToolManager();
    return gCtm;
}

int CmdToolManager::handleTokens(TokenList*) {
    return 0;
}

int CmdToolManager::process(const std::string& command) {
    ParsedObjectList* parsedObjects = parseCommand(command);
    if (!parsedObjects) return -1;
    return runProcessors(parsedObjects);
}

// Parser for the command token, or none; the factory's absence counts as none.
static Parser* createParser(TokenList* tokens) {
    if (tokens->getCount() == 0) return nullptr;
    initParserLib();
    ParserFactory* factory = ParserFactory::getInstance();
    if (!factory) return nullptr;
    return factory->create(tokens->get(0)->getTokenId());
}

ParsedObjectList* CmdToolManager::parseCommand(const std::string& command) {
    Tokenizer* tokenizer = new Tokenizer();
    if (!tokenizer) return nullptr;
    TokenList* tokens = tokenizer->tokenize(command);
    Parser* parser = tokens ? createParser(tokens) : nullptr;
    if (!parser) {
        delete tokenizer;
        return nullptr;
    }
    (void)handleTokens(tokens);
    ParsedObjectList* parsedObjects = parser->parse(tokens);
    delete parser;
    delete tokenizer;  // and with it every token: objects hold their own copies
    return parsedObjects;
}

int CmdToolManager::runProcessors(ParsedObjectList* parsedObjects) {
    initCmdPro();
    bool skipped = false;
    bool failed = false;
    for (U8 i = 0; i < parsedObjects->getCount(); ++i) {
        KsqCliCpFactory* factory = KsqCliCpFactory::getInstance();
        if (!factory) return -1;
        KsqCliParsedObject* object = parsedObjects->get(i);
        KsqCliCommandProcessor* processor = factory->create(object);
        if (!processor) {
            skipped = true;  // never call through a missing processor
            continue;
        }
        if (processor->process(object) != 0) failed = true;
    }
    if (skipped) return -1;
    return failed ? CTM_COMMAND_FAILED : 0;
}
