/*
 * Turns the definitions document into result pictures and per-area values, in two passes over one
 * parsed command list. compute() reads the commands with the names collected beforehand;
 * computePictures then adds one list entry per command, and computeAverages writes its values into
 * those same entries, so the index of a command is also the index of its picture. The second pass
 * starts from the area means the first one stored, so the two cannot change places. Both split a
 * command into an assignment, evaluate it and pop its value from the engine's stack. An engine
 * lives for one pass or one area and gets its variables before the first command.
 */
#include "experiment/sections/exp_numerix.h"

#include <exception>
#include <memory>
#include <vector>

#include "base/logger.h"
#include "base/storage/storage.h"
#include "config/registry.h"
#include "base/error_show.h"
#include "experiment/sections/exp_areas.h"
#include "experiment/sections/exp_chlorophyl.h"
#include "experiment/sections/exp_events.h"
#include "experiment/sections/exp_frames.h"
#include "experiment/sections/exp_info.h"
#include "experiment/sections/exp_irframes.h"
#include "numerix/fmtx_numerix.h"
#include "numerix/map_var.h"
#include "numerix/num_cmd.h"
#include "numerix/numerix.h"

namespace verdilux {

namespace {

ko::Logger& channel() {
    static ko::Logger log("TExpNumerix");
    return log;
}

// The errors of one per-area pass shown in its one box; the rest are counted.
constexpr size_t kErrorsShown = 10;

// A command's parts: the picture name before the first "=", the term up to
// the second one.
struct TCommandParts {
    std::string name;
    std::string variable;
    std::string expression;
};

// "Fo=ab=x" gives the name "Fo" and the term "ab". Without any "=" the whole command is the name
// and the term stays empty.
TCommandParts split(const std::string& command) {
    TCommandParts p;
    const size_t eq = command.find('=');
    p.name = command.substr(0, eq);
    std::string term;
    if (eq != std::string::npos) {
        const size_t second = command.find('=', eq + 1);
        // The length leaves out both signs: in "Fo=ab=x" they stand at 2 and 5, so 5 - 2 - 1 = 2
        // characters are taken from position 3.
        term = command.substr(eq + 1, second == std::string::npos ? std::string::npos : second - eq - 1);
    }
    p.variable = ko::toNumerixName(p.name);
    // The assignment uses the converted name, so evaluating p.variable afterwards reads what this
    // expression has just set.
    p.expression = p.variable + " = " + term;
    return p;
}

// The frames as a series by time, each frame read on first use. A frame at
// a time the series already holds (an archive listing two frames at one
// time) is logged and left out: the earlier one stays.
ko::iptr<ko::TMapVar> frameSeries(const char* name, const ko::TTimeVector& times,
                                  const ko::TFloatMtxVar::TLoader& load) {
    ko::iptr<ko::TMapVar> series(new ko::TMapVar);
    for (int32_t i = 0; i < times.count(); ++i) {
        if (series->entries().count(times[i])) {
            channel().warn("putPixelVariables -> %s %d at %lld us repeats the time of an earlier one, left out", name,
                           i, (long long)times[i].value);
            continue;
        }
        // The loader gets the frame's own index, not its place in the series, so a frame left out
        // shifts none after it: with times 0, 40, 40, 80 the series holds frames 0, 1 and 3, and
        // the entry at 80 still loads frame 3.
        const ko::iptr<ko::TNumerixVar> value(new ko::TFloatMtxVar(i, load));
        series->add(times[i], value.get());
    }
    return series;
}

// The frames of the series the engine publishes ("frame", "irframe"), each
// a value that loads its matrix when first used; held here, so a command
// that gives a series name another value frees none of them.
std::vector<ko::iptr<ko::TFloatMtxVar>> frameValues(const ko::TNumerix& engine) {
    std::vector<ko::iptr<ko::TFloatMtxVar>> values;
    for (const char* name : {"frame", "irframe"}) {
        ko::TNumerixVar* var = nullptr;
        // Without recorded frames putPixelVariables sets no such series, and the name is passed
        // over.
        auto* series = engine.findVar(name, var) ? dynamic_cast<ko::TMapVar*>(var) : nullptr;
        if (!series) continue;
        for (const auto& entry : series->entries()) {
            auto* frame = dynamic_cast<ko::TFloatMtxVar*>(entry.second);
            if (frame && frame->isLoadable()) values.emplace_back(frame);
        }
    }
    return values;
}

std::string failureText(const std::string& expression, const std::string& reason) {
    return "Error on evaluate term\n" + expression + "\n" + reason;
}

// Evaluates the assignment and then the variable, which leaves its value
// on the stack. A failure empties the stack and raises the logged message.
void evaluateCommand(ko::TNumerix& engine, const TCommandParts& p) {
    try {
        engine.evaluate(p.expression);
        engine.evaluate(p.variable);
    } catch (const std::exception& e) {
        // Operands left by a broken expression would otherwise be popped as its result:
        // computeAverages calls popResult after a failure too and relies on getting null then.
        engine.clearStack();
        const std::string text = failureText(p.expression, e.what());
        channel().error("%s", text.c_str());
        throw Exception(text);
    }
}

// The top of the stack, its reference passing to the caller; null when empty.
ko::TNumerixVar* popResult(ko::TNumerix& engine) {
    ko::TVarStack& stack = engine.stack();
    if (stack.empty()) return nullptr;
    ko::TNumerixVar* top = stack.back();
    stack.pop_back();
    return top;
}

}  // namespace

// The other sections are kept as plain pointers that this one does not own. compute() uses them
// without a null check, so they must be there and stay alive as long as this section computes.
TExpNumerix::TExpNumerix(TAttrChanged* changed, TExpCheckpoints* checkpoints, TExpFrames* frames,
                         TExpIrFrames* irFrames, TExpAreas* areas, TExpChlorophyl* chlorophyl, TExpProtocol* protocol)
    : TExpBase(changed),
      m_checkpoints(checkpoints),
      m_frames(frames),
      m_irFrames(irFrames),
      m_areas(areas),
      m_chlorophyl(chlorophyl),
      m_protocol(protocol) {}

TExpNumerix::~TExpNumerix() = default;

void TExpNumerix::clear() {
    m_pictures.clear();
    constants.clear();
}

void TExpNumerix::setDefinitions(ko::TStream& stream) {
    // Only the part from the current position on is read: a stream of 500 bytes at position 120
    // gives 380. With nothing left the definitions are loaded from an empty text.
    const int64_t size = stream.size() - stream.position();
    std::string text(size_t(size > 0 ? size : 0), '\0');
    // A short read is reported before setDefinitions is reached, so half a document never replaces
    // the definitions held.
    if (!text.empty() && stream.read(text.data(), int32_t(text.size())) != int32_t(text.size()))
        ko::raiseError("TExpNumerix::setDefinitions -> the definitions end early");
    setDefinitions(text);
}

void TExpNumerix::setDefinitions(const std::string& text) { m_definitions.loadFromString(text); }

bool TExpNumerix::isEmpty() const {
    for (int i = 0; i < m_definitions.count(); ++i) {
        const ko::TXmlNode* node = m_definitions[i];
        // The declaration and comments count as nothing; a root element without children already
        // makes the document not empty.
        if (!dynamic_cast<const ko::TXmlProlog*>(node) && !dynamic_cast<const ko::TXmlComment*>(node)) return false;
    }
    return true;
}

// Without a storage or a NUMERIX element the definitions and constants in memory stay as they are,
// and the pictures are still recomputed from them.
void TExpNumerix::loadFrom(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (storage && fs->indexOf("ANALYSE") >= 0) {
        ko::TXmlNode* analyse = (*fs)["ANALYSE"];
        if (analyse->indexOf("NUMERIX") >= 0) {
            ko::TXmlNode* node = (*analyse)["NUMERIX"];
            setDefinitions(readMember(storage, memberOf(node->attributes()["file"]->asString())));
            constants.loadFrom(storage, node);
        }
    }
    compute();
}

void TExpNumerix::saveTo(ko::TStorage* storage, ko::TXmlNode* root) {
    ko::TXmlNode* fs = fsdataNode(root);
    if (fs->indexOf("ANALYSE") < 0) fs->add(new ko::TXmlNode("ANALYSE"));
    ko::TXmlNode* analyse = (*fs)["ANALYSE"];
    if (analyse->indexOf("NUMERIX") < 0) analyse->add(new ko::TXmlNode("NUMERIX"));
    ko::TXmlNode* node = (*analyse)["NUMERIX"];
    // Emptied before anything is written, so saving again into the same tree does not pile up
    // constants. constants.saveTo writes into this node and therefore has to come later.
    node->clear();
    node->attributes().add(new ko::TXmlAttr("file", kMember));
    ko::TMStream text;
    m_definitions.write(text, 0);
    writeMember(storage, kMember, text.toBytes());
    constants.saveTo(storage, node);
}

std::vector<std::string> TExpNumerix::collectNames() const {
    std::vector<std::string> names;
    for (int32_t i = 0; i < m_checkpoints->count(); ++i) names.push_back(m_checkpoints->getName(i));
    // The same four names putPixelVariables sets under the same condition; a name added in one
    // place is needed in the other.
    if (m_chlorophyl->isEnabled())
        for (const char* n : {"frameABS", "LightIntensity", "LightKoefA", "LightKoefB"}) names.push_back(n);
    for (int32_t i = 0; i < constants.count(); ++i) {
        const std::string name = constants.getName(i);
        if (const auto* series = dynamic_cast<const ko::TMapVar*>(constants.get(i))) {
            // Series entries are numbered from 1: a series K of size 3 gives K[1], K[2] and K[3]
            // but not K itself, and an empty series gives no name.
            for (int32_t k = 1; k <= series->size(); ++k) names.push_back(name + "[" + std::to_string(k) + "]");
        } else {
            names.push_back(name);
        }
    }
    return names;
}

void TExpNumerix::putConstants(ko::TNumerix& engine) {
    for (int32_t i = 0; i < constants.count(); ++i) {
        // The engine works on a clone, so commands cannot alter the experiment's constants, and
        // the engine of the next area starts from the same values.
        auto* copy = dynamic_cast<ko::TNumerixVar*>(constants.get(i)->clone());
        if (copy) engine.setVar(constants.getName(i), copy);
    }
}

void TExpNumerix::putThermalCoefficients(ko::TNumerix& engine) {
    // All four values pass through float on their way to double, so the engine sees them in float
    // precision: 0.1 arrives as about 0.1000000015.
    engine.setVar("a", new ko::TDoubleVar(float(m_irFrames->a)));
    engine.setVar("b", new ko::TDoubleVar(float(m_irFrames->b)));
    engine.setVar("c", new ko::TDoubleVar(float(m_irFrames->c)));
    engine.setVar("d", new ko::TDoubleVar(float(m_irFrames->d)));
}

void TExpNumerix::putPixelVariables(ko::TNumerix& engine) {
    // A check point enters the engine as a plain number, its time value.
    for (int32_t i = 0; i < m_checkpoints->count(); ++i)
        engine.setVar(m_checkpoints->getName(i), new ko::TDoubleVar(double(m_checkpoints->getTime(i).value)));
    putConstants(engine);
    if (m_frames->count() > 0) {
        TExpFrames* frames = m_frames;
        // The loader runs later, when a command first uses a frame, so it captures the section's
        // pointer by value and the section must outlive the engine. These frames come corrected;
        // the infrared ones below are taken through getFrame.
        const ko::TFloatMtxVar::TLoader load = [frames](int32_t i, ko::TFloatMatrix& m) {
            frames->getCorrectedFrame(i, m);
        };
        const ko::iptr<ko::TMapVar> series = frameSeries("frame", m_frames->getTimes(), load);
        engine.setVar("frame", series.get());
    }
    if (m_irFrames->count() > 0) {
        TExpIrFrames* frames = m_irFrames;
        const ko::TFloatMtxVar::TLoader load = [frames](int32_t i, ko::TFloatMatrix& m) { frames->getFrame(i, m); };
        const ko::iptr<ko::TMapVar> series = frameSeries("irframe", m_irFrames->getTimes(), load);
        engine.setVar("irframe", series.get());
        putThermalCoefficients(engine);
    }
    if (m_chlorophyl->isEnabled()) {
        ko::TFloatMatrix* calibration = m_chlorophyl->getMatrix();
        // The engine gets its own copy of the calibration matrix. With the calibration on but no
        // matrix there, the variable still exists and holds none.
        engine.setVar("frameABS", new ko::TFloatMtxVar(calibration ? new ko::TFloatMatrix(*calibration) : nullptr));
        engine.setVar("LightIntensity", new ko::TDoubleVar(m_protocol->getVariable(m_chlorophyl->lightName)));
        engine.setVar("LightKoefA", new ko::TDoubleVar(m_chlorophyl->koefA));
        engine.setVar("LightKoefB", new ko::TDoubleVar(m_chlorophyl->koefB));
    }
}

void TExpNumerix::compute() {
    // Emptied before the early returns, so an experiment without areas or commands shows no
    // results of an earlier run.
    m_pictures.clear();
    if (m_areas->count() == 0) return;
    std::vector<std::string> names = collectNames();
    ko::TNumCmd commands;
    commands.read(names, m_definitions);
    if (commands.isEmpty()) return;
    computePictures(commands);
    computeAverages(commands);
}

void TExpNumerix::computePictures(const ko::TNumCmd& commands) {
    TWorkScope progress(work(), acPROGRESS, "Compute Numerix");
    stepWork(0);
    const int32_t n = commands.count();
    // All entries are added before the first command is evaluated: if one fails, the later ones
    // still have their entry, which computeAverages needs for every index.
    for (int32_t f = 0; f < n; ++f) {
        const std::string& text = commands.commands[size_t(f)];
        m_pictures.add(text.substr(0, text.find('=')), text, commands.group[size_t(f)], commands.visible[size_t(f)],
                       commands.accuracy[size_t(f)]);
    }
    ko::TFMtxNumerix::setSigmaSetting(TRegIniFile().ReadInteger("Analyse", "Sigma", 100));
    ko::TFMtxNumerix engine;
    putPixelVariables(engine);
    // the values that load a frame: the series' and the commands' own
    std::vector<ko::iptr<ko::TFloatMtxVar>> frames = frameValues(engine);
    const int32_t areas = m_areas->count();
    // The try encloses the whole loop, so the first failure ends this pass; later commands may
    // build on the variable that could not be set. computeAverages instead catches errors command
    // by command.
    try {
        for (int32_t f = 0; f < n; ++f) {
            // Counted in 64 bits so the product cannot overflow; with 4 commands the steps are 25,
            // 50, 75 and 100.
            stepWork(int32_t(int64_t(f + 1) * 100 / n));
            const TCommandParts p = split(commands.commands[size_t(f)]);
            evaluateCommand(engine, p);
            ko::iptr<ko::TNumerixVar> value(popResult(engine));
            if (!value) throw Exception(failureText(p.expression, ""));
            value->release();  // the stack's reference, now held by the iptr
            auto* image = dynamic_cast<ko::TFloatMtxVar*>(value.get());
            // For a frame not used so far this call loads the matrix. The pointer leads into the
            // value itself, which is why the loop below spares this image and it is unloaded only
            // after storePicture.
            const ko::TFloatMatrix* source = image ? image->getMatrix() : nullptr;
            // The frames this command read are let go once its result
            // stands (a frame that is the result itself once its picture
            // is stored); a later command reads them again, the same
            // values. So the frames held are those of one command, never
            // every frame read so far.
            for (const ko::iptr<ko::TFloatMtxVar>& frame : frames)
                if (frame.get() != image) frame->unload();
            if (image) {
                if (source) m_areas->storePicture(m_pictures, f, *source);
                // a frame under a name of its own ("Fo = frame{avgstart}")
                if (image->isLoadable()) {
                    image->unload();
                    frames.emplace_back(image);
                }
            } else if (auto* number = dynamic_cast<ko::TDoubleVar*>(value.get())) {
                // A number has no picture. Every area gets the same value, which gives the second
                // pass something to read per area.
                const float v = float(double(number->value));
                for (int32_t j = 0; j < areas; ++j) m_pictures.setResult(f, j, v, v, v, 0, 0);
            }
        }
    } catch (const std::exception& e) {
        engine.clearStack();
        // The error stops here, so compute() goes on to the averages with the results stored up to
        // the failure.
        ErrorShow(e.what());
    }
    progress.end(0);
}

void TExpNumerix::computeAverages(const ko::TNumCmd& commands) {
    TWorkScope progress(work(), acPROGRESS, "Compute Numerix AVG");
    stepWork(0);
    const int32_t n = commands.count();
    const int32_t m = m_areas->count();
    std::vector<std::string> errors;
    for (int32_t o = 0; o < m; ++o) {
        // A new engine for each area keeps variables set by the commands of one area out of the
        // next.
        ko::TNumerix engine;
        ko::TNumerix::registerDefaults(engine);
        if (m_irFrames->count() > 0) putThermalCoefficients(engine);
        putConstants(engine);
        for (int32_t t = 0; t < n; ++t) {
            const TCommandParts p = split(commands.commands[size_t(t)]);
            // The mean of the first pass is the fallback: it stands when the evaluation fails or
            // yields something other than a number.
            float q = m_pictures.getAreaResult(t, o).mean;
            if (!commands.frameBased[size_t(t)] && !commands.exported[size_t(t)]) {
                try {
                    evaluateCommand(engine, p);
                } catch (const std::exception& e) {
                    // evaluateCommand has already logged the message and emptied the stack, so the
                    // next command can run.
                    errors.push_back(e.what());
                }
                ko::iptr<ko::TNumerixVar> value(popResult(engine));
                if (value) {
                    value->release();
                    if (auto* number = dynamic_cast<ko::TDoubleVar*>(value.get())) q = float(double(number->value));
                }
            } else {
                // Flagged commands are not evaluated again; their area mean becomes a plain
                // variable for the commands after them. With means Fo = 200 and Fm = 1000, an
                // unflagged (Fm-Fo)/Fm gives 0.8, the ratio of the means rather than the mean of
                // the pixel ratios.
                engine.setVar(p.variable, new ko::TDoubleVar(q));
            }
            m_pictures.setAverage(t, o, q);
            // Commands done over all areas: with 2 areas and 4 commands, o = 1 and t = 2 give (4 +
            // 2) * 100 / 8 = 75.
            stepWork(int32_t((int64_t(o) * n + t) * 100 / (int64_t(m) * n)));
        }
    }
    // one box for the whole pass, not one per definition and area
    if (!errors.empty()) {
        std::string text;
        for (size_t k = 0; k < errors.size() && k < kErrorsShown; ++k) text += (k ? "\n\n" : "") + errors[k];
        // With 13 errors the box shows the first 10 and counts 3 more.
        if (errors.size() > kErrorsShown)
            text += "\n\n(" + std::to_string(errors.size() - kErrorsShown) + " more errors in the log)";
        ErrorShow(text);
    }
    progress.end(0);
}

}  // namespace verdilux
