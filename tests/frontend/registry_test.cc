// Parser and command-processor registries: what static initialisation
// registered, id limits, replacement, the four-creator limit and the order
// in which creators are asked.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CtTokenIds.h"
#include "DkmProfilerCp.h"
#include "DkmProfilerP.h"
#include "DkmProfilerPo.h"
#include "KsqCliCommandProcessor.h"
#include "KsqCliCpFactory.h"
#include "KsqCliCpRegistration.h"
#include "KsqCliParsedObject.h"
#include "Parser.h"
#include "ParserFactory.h"
#include "parsed_object_builder.h"

namespace {

// Token id the pipeline tests register their processors under; skipped by
// the check of what static initialisation registered.
const U16 kTestCommandId = 254;

// Registries of their own, so that these tests leave the program's alone.
class LocalParserFactory : public ParserFactory {};
class LocalCpFactory : public KsqCliCpFactory {};

class NullParser : public Parser {
public:
    explicit NullParser(U16 id) : Parser(id) {}
    // These tests only create and delete parsers, so this is never expected to yield a result.
    ParsedObjectList* parse(TokenList*) override { return nullptr; }
};
// Holds the id last passed to createNullParser(), which shows both that this creator ran and what
// it was given.
int gParserCreated = 0;
Parser* createNullParser(U16 id) {
    gParserCreated = id;
    return new NullParser(id);
}
// Leaves gParserCreated untouched, which is how the replacement test tells the two creators apart.
Parser* createOtherParser(U16 id) {
    return new NullParser(static_cast<U16>(id + 1000));
}

class TaggedProcessor : public KsqCliCommandProcessor {
public:
    explicit TaggedProcessor(int tag) : tag_(tag) {}
    // Returning the tag lets a test see which creator made the processor.
    int process(KsqCliParsedObject*) override { return tag_; }
    int tag_;
};
// Starts at -1, a value that no U16 argument can produce, so a 0 found later proves that the
// creator was really called.
int gCreatorArgument = -1;
// Returning null declines the command, and the factory then asks the next creator registered for
// the id.
KsqCliCommandProcessor* declines(U16 arg) {
    gCreatorArgument = arg;
    return nullptr;
}
KsqCliCommandProcessor* makeOne(U16) {
    return new TaggedProcessor(1);
}
KsqCliCommandProcessor* makeTwo(U16) {
    return new TaggedProcessor(2);
}

class PlainObject : public KsqCliParsedObject {
public:
    explicit PlainObject(U16 id) : KsqCliParsedObject(id, 0) {}
    KsqCliParsedObject* clone() const override { return new PlainObject(tokenId_); }
    ~PlainObject() override {}
};

// Wraps a plain function as the functor the factory stores; the null pointer only conveys the
// functor type.
CpCreateMethod cpMethod(KsqCliCommandProcessor* (*f)(U16)) {
    return makeFunctor(static_cast<CpCreateMethod*>(nullptr), f);
}

TEST(Registries, StaticInitialisationRegisteredTheProfilerUnderOneFourAndThirteen) {
    ParserFactory* parsers = ParserFactory::getInstance();
    KsqCliCpFactory* processors = KsqCliCpFactory::getInstance();
    ASSERT_NE(parsers, nullptr);
    ASSERT_NE(processors, nullptr);
    // Runs over 0 to 254, the full range of ids that the registries accept.
    for (U16 id = 0; id < 255; ++id) {
        SCOPED_TRACE(id);
        bool profiler = id == TOKEN_TEST1 || id == TOKEN_CONVERT || id == TOKEN_HELP;
        EXPECT_EQ(parsers->isRegistered(id), profiler);
        // Only the processor count is skipped for the pipeline tests' id. The parser check above
        // still covers it and expects no parser there.
        if (id != kTestCommandId) {
            EXPECT_EQ(processors->getCreateMethodCount(id), profiler ? 1 : 0);
        }
    }
    for (U16 id : {TOKEN_TEST1, TOKEN_CONVERT, TOKEN_HELP}) {
        SCOPED_TRACE(id);
        Parser* parser = parsers->create(id);
        EXPECT_NE(dynamic_cast<Test1Parser*>(parser), nullptr);
        delete parser;
        // Built without devices() or sizes(), so the object gets null lists; creating a processor
        // needs only its token id.
        std::unique_ptr<test1ParsedObject> object = dkmtest::ParsedObjectBuilder().command(id).build();
        KsqCliCommandProcessor* processor = processors->create(object.get());
        EXPECT_NE(dynamic_cast<DkmProfiler*>(processor), nullptr);  // created, not run
        delete processor;
    }
}

TEST(ParserFactory, GivesNoParserForIdsWithoutEntry) {
    ParserFactory* parsers = ParserFactory::getInstance();
    // 0, 2, 5 and 254 are within range but have no entry; 255, 300 and 65535 lie beyond the table.
    // Both cases must end in null.
    for (U16 id : {0, 2, 5, 254, 255, 300, 65535}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(parsers->create(id), nullptr);
    }
}

TEST(ParserFactory, CallsTheCreatorWithTheTokenIdAndALaterRegistrationReplaces) {
    LocalParserFactory factory;
    factory.registerCreateMethod(7,
                                 makeFunctor(static_cast<ParserCreateMethod*>(nullptr), &createNullParser));
    // The parser belongs to the caller, so it is deleted before the second registration is tried.
    Parser* parser = factory.create(7);
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(gParserCreated, 7);
    delete parser;

    factory.registerCreateMethod(7,
                                 makeFunctor(static_cast<ParserCreateMethod*>(nullptr), &createOtherParser));
    // Cleared after the first creator set it to 7. If it is still 0 after the next create(), the
    // old creator was not called again.
    gParserCreated = 0;
    parser = factory.create(7);
    EXPECT_EQ(gParserCreated, 0);
    delete parser;
}

TEST(ParserFactory, RefusesIdsFrom255WithAMessage) {
    LocalParserFactory factory;
    // 255 is the first id refused and 300 one well past it; 254 below is the last one accepted.
    for (U16 id : {255, 300}) {
        SCOPED_TRACE(id);
        testing::internal::CaptureStdout();
        factory.registerCreateMethod(
            id, makeFunctor(static_cast<ParserCreateMethod*>(nullptr), &createNullParser));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Invalid tokenId " + std::to_string(id) + " - max allowed is 255\n");
        // A refused registration must leave no trace, so both the query and the creation behave as
        // for an id never registered.
        EXPECT_FALSE(factory.isRegistered(id));
        EXPECT_EQ(factory.create(id), nullptr);
    }
    factory.registerCreateMethod(254,
                                 makeFunctor(static_cast<ParserCreateMethod*>(nullptr), &createNullParser));
    EXPECT_TRUE(factory.isRegistered(254));
}

TEST(KsqCliCpFactory, KeepsFourCreatorsAndReportsTheFifthOnce) {
    LocalCpFactory factory;
    // All four slots are filled with creators that decline. If the fifth were stored after all,
    // create() would return its processor and not null.
    for (int i = 0; i < 4; ++i) factory.registerCreateMethod(TOKEN_CONVERT, cpMethod(&declines));
    // Capturing starts only now, so the expected text is the output of the fifth registration
    // alone.
    testing::internal::CaptureStdout();
    factory.registerCreateMethod(TOKEN_CONVERT, cpMethod(&makeOne));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n buffer = Count 4 exceeded for token id 4\n");
    EXPECT_EQ(factory.getCreateMethodCount(TOKEN_CONVERT), 4);
    PlainObject object(TOKEN_CONVERT);
    EXPECT_EQ(factory.create(&object), nullptr);  // the fifth, accepting creator was dropped
}

// The three creators would give null, tag 2 and tag 1 in turn. Getting 2 from process() shows that
// a refusal moves on to the next creator and that the first processor obtained ends the search.
TEST(KsqCliCpFactory, AsksCreatorsInOrderWithZeroAndTakesTheFirstProcessor) {
    LocalCpFactory factory;
    factory.registerCreateMethod(9, cpMethod(&declines));
    factory.registerCreateMethod(9, cpMethod(&makeTwo));
    factory.registerCreateMethod(9, cpMethod(&makeOne));
    PlainObject object(9);
    gCreatorArgument = -1;
    KsqCliCommandProcessor* processor = factory.create(&object);
    ASSERT_NE(processor, nullptr);
    // Processor creators receive 0 and not the command's id, which is 9 here; parser creators, in
    // contrast, are given the token id.
    EXPECT_EQ(gCreatorArgument, 0);
    EXPECT_EQ(processor->process(&object), 2);
    // TaggedProcessor does not override isDone(), so this is the base class's own answer once
    // process() has returned.
    EXPECT_TRUE(processor->isDone());
    delete processor;
}

TEST(KsqCliCpFactory, GivesNoProcessorWithoutCreatorsOrForIdsFrom255) {
    LocalCpFactory factory;
    PlainObject unknown(12);
    EXPECT_EQ(factory.create(&unknown), nullptr);
    // A null object is a valid argument and gives no processor, the same answer as for an id
    // without creators.
    EXPECT_EQ(factory.create(nullptr), nullptr);
    testing::internal::CaptureStdout();
    factory.registerCreateMethod(255, cpMethod(&makeOne));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid tokenId 255 - max allowed is 255\n");
    // An object may carry an id that the factory cannot hold; looking it up must give null and not
    // reach past the table.
    PlainObject tooLarge(255);
    EXPECT_EQ(factory.create(&tooLarge), nullptr);
    EXPECT_EQ(factory.getCreateMethodCount(255), 0);
}

}  // namespace
