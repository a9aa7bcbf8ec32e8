// Command pipeline: rejected lines fail before any parser or processor,
// accepted lines give parsed objects that outlive the tokens, and the
// processing step's results (success, command failure, missing processor).
// Accepted profiler lines are parsed only: running them would start the
// real profiler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CmdToolManager.h"
#include "CtEdition.h"
#include "CtLexer.h"
#include "CtTokenIds.h"
#include "DkmCommandReset.h"
#include "DkmProfilerPo.h"
#include "KsqCliCommandProcessor.h"
#include "KsqCliCpRegistration.h"
#include "KsqCliParsedObject.h"
#include "frontend_test_util.h"
#include "ksq_types.h"

namespace {

// Token id of the test command; no product parser or processor uses it.
const U16 kTestCommandId = 254;
const U16 kUnservedId = 253;

// A parsed object that tells its processor what to return.
class ScriptedObject : public KsqCliParsedObject {
public:
    ScriptedObject(U16 id, int result) : KsqCliParsedObject(id, 0), result_(result) {}
    KsqCliParsedObject* clone() const override { return new ScriptedObject(tokenId_, result_); }
    ~ScriptedObject() override {}
    int result_;
};

std::vector<KsqCliParsedObject*> gProcessed;

class ScriptedProcessor : public KsqCliCommandProcessor {
public:
    static ScriptedProcessor* create(U16 arg) { return arg == 0 ? new ScriptedProcessor() : nullptr; }
    static TokenIdList* getSupportedTokenId() {
        TokenIdList* ids = new TokenIdList(1);
        ids->add(kTestCommandId);
        return ids;
    }
    int process(KsqCliParsedObject* object) override {
        gProcessed.push_back(object);
        return static_cast<ScriptedObject*>(object)->result_;
    }
};

// A creator that never accepts, registered first: the registry must go on to
// the next one.
class DecliningProcessor : public ScriptedProcessor {
public:
    static DecliningProcessor* create(U16) { return nullptr; }
};

// Registered during static initialisation, as the product's processors are.
KsqCliCpRegistration<DecliningProcessor> gDecliningReg;
KsqCliCpRegistration<ScriptedProcessor> gScriptedReg;

class CmdToolManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = CmdToolManager::getInstance();
        ASSERT_NE(manager_, nullptr);
        OEM_Profiler = DKM_HOV;
        gProcessed.clear();
        dkm_command_reset_for_test();
    }
    void TearDown() override {
        dkm_command_reset_for_test();
        for (KsqCliParsedObject* o : owned_) delete o;
        delete list_;
    }
    ParsedObjectList* objects(std::initializer_list<std::pair<U16, int>> entries) {
        list_ = new ParsedObjectList(1);
        for (const auto& entry : entries) {
            owned_.push_back(new ScriptedObject(entry.first, entry.second));
            list_->add(owned_.back());
        }
        return list_;
    }
    int process(const std::string& command, std::string* out) {
        testing::internal::CaptureStdout();
        int result = manager_->process(command);
        *out = testing::internal::GetCapturedStdout();
        dkm_command_reset_for_test();
        return result;
    }

    CmdToolManager* manager_ = nullptr;
    ParsedObjectList* list_ = nullptr;
    std::vector<KsqCliParsedObject*> owned_;
};

TEST_F(CmdToolManagerTest, IsASingleton) {
    EXPECT_EQ(CmdToolManager::getInstance(), manager_);
    EXPECT_EQ(manager_->handleTokens(nullptr), 0);
}

TEST_F(CmdToolManagerTest, ARejectedLineFailsWithOnePairOfErrorLines) {
    std::string out;
    EXPECT_EQ(process("-c -d sdb ", &out), -1);
    EXPECT_EQ(out, fetest::rejection("sdb"));
}

TEST_F(CmdToolManagerTest, RejectedOptionValuesFailAfterTheParsersMessage) {
    std::string out;
    EXPECT_EQ(process("-c -d sda -cfg nas -sz 1 -o out ", &out), -1);
    EXPECT_EQ(out, "Please enter either san or das for -CFG\n");
}

TEST_F(CmdToolManagerTest, HelpShowsTheUsageTextAndFails) {
    std::string out;
    EXPECT_EQ(process("-h ", &out), -1);
    EXPECT_EQ(out.rfind("\n HOV Zelvo Profiler, Version : 1.1.0 \n", 0), 0u);
    EXPECT_TRUE(gProcessed.empty());
}

TEST_F(CmdToolManagerTest, ParsedObjectsCarryTheValuesAfterTheTokensAreGone) {
    testing::internal::CaptureStdout();
    ParsedObjectList* parsed =
        manager_->parseCommand("-c -d /dev/sda:/dev/sdb -cfg san -sz 10:20 -w 30 -o run1 -cpu 2 ");
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(parsed, nullptr) << out;
    ASSERT_EQ(parsed->getCount(), 1);
    test1ParsedObject* object = dynamic_cast<test1ParsedObject*>(parsed->get(0));
    ASSERT_NE(object, nullptr);
    // Tokens and parser were destroyed inside parseCommand; these reads would
    // touch released memory if the object had kept references to them.
    EXPECT_EQ(object->getTokenId(), TOKEN_CONVERT);
    EXPECT_EQ(*object->getDevList()->get(1), "/dev/sdb");
    EXPECT_EQ(*object->getDevSizeList()->get(0), "10");
    EXPECT_EQ(object->getCfgType(), "san");
    EXPECT_EQ(object->getProfilerOutput(), "run1");
    EXPECT_EQ(object->getDuration(), 30u);
    EXPECT_EQ(object->getCpu(), 2);
    delete object;
    delete parsed;
}

TEST_F(CmdToolManagerTest, EveryObjectGoesToItsProcessor) {
    EXPECT_EQ(manager_->runProcessors(objects({{kTestCommandId, 0}, {kTestCommandId, 0}})), 0);
    EXPECT_EQ(gProcessed, (std::vector<KsqCliParsedObject*>{owned_[0], owned_[1]}));
}

TEST_F(CmdToolManagerTest, AProcessorFailureRunsTheRestAndReportsThatTheCommandFailed) {
    EXPECT_EQ(manager_->runProcessors(objects({{kTestCommandId, 5}, {kTestCommandId, 0}})),
              CTM_COMMAND_FAILED);
    EXPECT_EQ(gProcessed.size(), 2u);
    gProcessed.clear();
    delete list_;
    list_ = nullptr;
    EXPECT_EQ(manager_->runProcessors(objects({{kTestCommandId, -1}})), 3);
}

TEST_F(CmdToolManagerTest, AnObjectWithoutProcessorIsSkippedAndTheRunFails) {
    EXPECT_EQ(manager_->runProcessors(objects({{kUnservedId, 0}, {kTestCommandId, 0}, {kTestCommandId, 4}})),
              -1);
    EXPECT_EQ(gProcessed, (std::vector<KsqCliParsedObject*>{owned_[1], owned_[2]}));
}

TEST_F(CmdToolManagerTest, NoObjectsNothingToRun) {
    EXPECT_EQ(manager_->runProcessors(objects({})), 0);
    EXPECT_TRUE(gProcessed.empty());
}

}  // namespace
