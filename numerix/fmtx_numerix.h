// The Numerix engine over images: the same engine as for numbers, with a
// table of its own whose operators work on every pixel of a float matrix at
// once, beside the filters and the reductions over time series of frames.
//
// Rules of this table (the reasons are in the sources):
// - two images in one operation must have the same size; images of different
//   sizes fail the evaluation with a message that names both sizes;
// - an arithmetic result is an image of its own: it never reloads itself from
//   the frame it was computed from;
// - an intermediate result that nothing else holds is worked on in place, so a
//   term costs one new image, not one per operator;
// - "gauss" and "median" can be written as functions, like the other named
//   functions of the table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/matrix.h"
#include "numerix/map_var.h"
#include "numerix/numerix.h"

namespace ko {

namespace fmtx {
struct TPixelExpr;
}

// A float-matrix value. It holds its matrix, or an index and a loader that
// fill the matrix on first use, so a long frame series can be published
// without reading a frame.
class TFloatMtxVar : public TNumerixVar {
public:
    // Called as loader(index, matrix) to size and fill an empty matrix.
    using TLoader = std::function<void(int32_t index, TFloatMatrix& matrix)>;

    TFloatMtxVar(int32_t index, TLoader loader);
    // Takes ownership of a ready matrix (null stands for an empty one).
    explicit TFloatMtxVar(TFloatMatrix* matrix);
    // A loaded source gives a loaded copy; an unloaded one an unloaded copy
    // with the same loader and index.
    // A result not computed yet: a chain of element-wise operators that
    // runs in one pass over the pixels when the matrix is first asked for.
    explicit TFloatMtxVar(std::unique_ptr<fmtx::TPixelExpr> pending);
    TFloatMtxVar(const TFloatMtxVar& other);
    TFloatMtxVar& operator=(const TFloatMtxVar&) = delete;
    ~TFloatMtxVar() override;

    TBase* clone() const override { return new TFloatMtxVar(*this); }

    // The matrix, loaded first when needed; null only for a value that holds
    // none and cannot load one.
    TFloatMatrix* getMatrix();
    // Drops the matrix of a loadable value; the next getMatrix reloads it.
    void unload();

    bool isLoaded() const { return m_matrix != nullptr; }
    bool isLoadable() const { return m_loader && m_index >= 0; }
    int32_t index() const { return m_index; }

    // The chain that computes this value, while it waits to run.
    fmtx::TPixelExpr* pending() const { return m_pending.get(); }
    std::unique_ptr<fmtx::TPixelExpr> takePending();
    // Runs a waiting chain into the value's own matrix.
    void settle();

private:
    TFloatMatrix* m_matrix = nullptr;
    std::unique_ptr<fmtx::TPixelExpr> m_pending;
    int32_t m_index = -1;
    TLoader m_loader;
};

class TFMtxNumerix : public TNumerix {
public:
    TFMtxNumerix();

    // Smooths with a 7 x 7 Gaussian of the given sigma; pixels outside the
    // source count as 0. A sigma of 0, NaN or infinity smooths with the box
    // weights 0.02040916. The weights are computed for each call.
    static void gauss(const TFloatMatrix& source, TFloatMatrix& destination, double sigma);
    // Rank filter: every pixel at least window / 2 from each edge takes the
    // value of rank window / 2 (from 0, ascending, NaN after every number) of
    // its window x window neighbourhood. A window below 1 raises.
    static void median(const TFloatMatrix& source, TFloatMatrix& destination, int32_t window);

    // The mean of frames[lo .. hi], lo = max(0, centre - window / 2),
    // hi = min(last, centre + window / 2). Frames of another size raise.
    static void windowAverage(const std::vector<TFloatMatrix*>& frames, int32_t centre, int32_t window,
                              TFloatMatrix& out);
    // For each end time the position of the nearest frame; the largest
    // position stored, -1 when none.
    static int32_t frameIndices(TIntMatrix& indices, const TFloatMatrix& endTimes, const TMapVar& series);

    // The sigma of "max" and "maxt": the setting "Sigma" of the section
    // "Analyse" in hundredths (100 when absent), at least 0.1. Whoever makes
    // the matrix engine reads the setting and passes it in before computing,
    // so this library depends on the base library alone; until then 100.
    static void setSigmaSetting(int32_t hundredths);
    static double sigmaSetting();

protected:
    // Chains of element-wise operators wait on the stack as one pending
    // value; any other function, and the end of a term, runs them first.
    void beforeFunction(TFunction function) override;
    void afterWalk() override;

private:
    void settleStack();
};

}  // namespace ko
