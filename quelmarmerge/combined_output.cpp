#include "combined_output.hpp"

#include "output_file.hpp"
#include "text.hpp"

#include <cassert>

namespace quelmar {

namespace {

constexpr std::string_view kHeader = "IND: Patient#";

// One record's room at the end of `out`, written through a pointer so that a record costs no
// call per piece. The constructor's bound covers everything put; the destructor trims the rest.
class RecordRoom {
public:
    RecordRoom(std::string& out, std::size_t most) : out_(out) {
        const std::size_t start = out.size();
        out.resize(start + most);
        p_ = out.data() + start;
    }
    ~RecordRoom() {
        assert(p_ <= out_.data() + out_.size() && "a record outgrew its bound");
        out_.resize(static_cast<std::size_t>(p_ - out_.data()));
    }
    RecordRoom(const RecordRoom&) = delete;
    RecordRoom& operator=(const RecordRoom&) = delete;

    // Room for the printf("%.*f") of v: any double's takes at most 330 bytes at 9 decimals.
    static std::size_t fixed_room(double v, int precision) {
        return small_fixed(v, precision) ? kSmallFixedMax : 330;
    }
    void put(std::string_view s) { p_ = put_bytes(p_, s); }
    void put_fixed(double v, int precision) {
        if (small_fixed(v, precision)) {
            p_ = put_small_fixed(p_, v, precision);
        } else {
            std::string text;
            append_fixed(text, v, precision);
            put(text);
        }
    }
    void header(const Patient& e) {
        put(kHeader);
        put(e.numero_patient);
        put("\n");
    }
    void pair(std::string_view h1, std::string_view h2, double p, std::string_view marker) {
        put(h1);
        put(" , ");
        put(h2);
        put(" , ");
        put_fixed(p, 3);
        put(marker);
    }

private:
    std::string& out_;
    char* p_;
};

std::size_t pair_room(std::string_view h1, std::string_view h2, double p, std::string_view marker) {
    return h1.size() + h2.size() + 6 + RecordRoom::fixed_room(p, 3) + marker.size();
}

bool global_chosen_by_rates(const Patient& e) { return e.tx_dm_local >= e.tx_dm_global; }
bool global_chosen_by_cutoff(const Patient& e, double cutoff) {
    return e.pairs().prob_global >= cutoff;
}

template <class Append, class FromGlobal>
CombiSummary write_walk(const std::string& nout, const OpenedInputs& inputs, Append append,
                        FromGlobal from_global) {
    CombiSummary summary;
    OutputFile file(nout, inputs);
    walk_patients([&](const Patient& e) {
        ++summary.read;
        if (!append(file.buffer(), e)) return;
        ++(from_global(e) ? summary.global : summary.direct);
        file.maybe_flush();
    });
    file.commit();
    return summary;
}

}  // namespace

bool append_patient_combi(std::string& out, const Patient& e) {
    // Written when the residual rate is at most 0.6 and the local rate at most 0.4; NaN fails.
    if (!(1 - e.tx_dm_global >= 0.4 && 1 - e.tx_dm_local >= 0.6)) return false;
    const BestPairs& h = e.pairs();
    const bool global = global_chosen_by_rates(e);
    const ShortString& h1 = global ? h.sshaplo_global1 : h.sshaplo_local1;
    const ShortString& h2 = global ? h.sshaplo_global2 : h.sshaplo_local2;
    const double p = global ? h.prob_global : h.prob_local;
    const std::string_view marker = global ? "\t(g)" : "\t(l)";
    constexpr std::string_view kDirect = "\tTxMD_direct = ";
    constexpr std::string_view kGlobal = " TxMD_global = ";
    RecordRoom room(out, kHeader.size() + e.numero_patient.size() + 1 +
                             pair_room(h1, h2, p, marker) + kDirect.size() +
                             RecordRoom::fixed_room(e.tx_dm_local, 2) + kGlobal.size() +
                             RecordRoom::fixed_room(e.tx_dm_global, 2) + 1);
    room.header(e);
    room.pair(h1, h2, p, marker);
    room.put(kDirect);
    room.put_fixed(e.tx_dm_local, 2);
    room.put(kGlobal);
    room.put_fixed(e.tx_dm_global, 2);
    room.put("\n");
    return true;
}

bool append_patient_combi_cutoff(std::string& out, const Patient& e, double cutoff) {
    const BestPairs& h = e.pairs();
    if (!(h.prob_global >= cutoff || h.prob_local >= cutoff)) return false;
    const bool global = global_chosen_by_cutoff(e, cutoff);
    const ShortString& h1 = global ? h.sshaplo_global1 : h.sshaplo_local1;
    const ShortString& h2 = global ? h.sshaplo_global2 : h.sshaplo_local2;
    const double p = global ? h.prob_global : h.prob_local;
    const std::string_view marker = global ? "\t(g)\n" : "\t(l)\n";
    RecordRoom room(out,
                    kHeader.size() + e.numero_patient.size() + 1 + pair_room(h1, h2, p, marker));
    room.header(e);
    room.pair(h1, h2, p, marker);
    return true;
}

CombiSummary build_patients_combi(const std::string& nout, const OpenedInputs& inputs) {
    return write_walk(nout, inputs, append_patient_combi, global_chosen_by_rates);
}

CombiSummary build_patients_combi_cutoff(const std::string& nout, double cutoff,
                                         const OpenedInputs& inputs) {
    return write_walk(
        nout, inputs,
        [cutoff](std::string& out, const Patient& e) {
            return append_patient_combi_cutoff(out, e, cutoff);
        },
        [cutoff](const Patient& e) { return global_chosen_by_cutoff(e, cutoff); });
}

}  // namespace quelmar
