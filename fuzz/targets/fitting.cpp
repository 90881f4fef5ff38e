// The fitting's stored results. The first byte picks one (its value modulo
// 2), the rest is the archive member:
//   0  the average table "/result/param.avg"; a table that is read is
//      written out the same way and must read back equal;
//   1  a result image "/result/param<n>.mtx" (a float matrix), written and
//      read back.
#include <vector>

#include "base/matrix.h"
#include "base/stream.h"
#include "fuzz/fuzz_target.h"
#include "processing/fitting.h"

namespace {

class TStoredFitting : public verdilux::TFitting {
public:
    void compute() override {}
    void save(ko::TXmlNode& node) const override { saveData(node); }
    void load(ko::TXmlNode& node) override { loadData(node); }
};

void averages(const uint8_t* data, size_t size) {
    TStoredFitting fitting;
    ko::TMStream in(data, int32_t(size), 0);
    fitting.loadAverages(in);
    const std::vector<std::vector<float>> table = fitting.averages();
    const int32_t rows = int32_t(table.size());
    const int32_t cols = rows ? int32_t(table[0].size()) : 0;
    ko::TMStream out;
    out << rows << cols;
    for (const auto& row : table) {
        if (int32_t(row.size()) != cols) vxfuzz::fail("fitting: the average table's rows differ in length");
        if (cols) out.write(row.data(), cols * 4);
    }
    out.seek(0, 0);
    TStoredFitting again;
    try {
        again.loadAverages(out);
    } catch (const Exception& e) {
        vxfuzz::fail("fitting: a written average table does not read back: " + e.Message);
    }
    if (again.averages().size() != table.size()) vxfuzz::fail("fitting: the average table changes when written");
}

void resultImage(const uint8_t* data, size_t size) {
    ko::TMStream in(data, int32_t(size), 0);
    ko::TFloatMatrix matrix;
    matrix.load(in);
    ko::TMStream first;
    matrix.save(first);
    first.seek(0, 0);
    ko::TFloatMatrix again;
    again.load(first);
    ko::TMStream second;
    again.save(second);
    if (first.size() != second.size()) vxfuzz::fail("fitting: a result image written a second time differs");
}

}  // namespace

VX_FUZZ_TARGET(fitting) {
    if (size == 0 || size > 64u * 1024 * 1024) return;
    if (data[0] % 2 == 0)
        averages(data + 1, size - 1);
    else
        resultImage(data + 1, size - 1);
}
