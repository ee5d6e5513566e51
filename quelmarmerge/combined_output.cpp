#include "combined_output.hpp"

#include "output_file.hpp"
#include "text.hpp"

namespace quelmar {

namespace {

void append_header(std::string& out, const Patient& e) {
    out += "IND: Patient#";
    out += e.numero_patient;
    out += '\n';
}

void append_pair(std::string& out, std::string_view h1, std::string_view h2, double p,
                 const char* marker) {
    out += h1;
    out += " , ";
    out += h2;
    out += " , ";
    append_fixed(out, p, 3);
    out += marker;
}

bool global_chosen_by_rates(const Patient& e) { return e.tx_dm_local >= e.tx_dm_global; }
bool global_chosen_by_cutoff(const Patient& e, double cutoff) { return e.pairs().prob_global >= cutoff; }

template <class Append, class FromGlobal>
CombiSummary write_walk(const std::string& nout, Append append, FromGlobal from_global) {
    CombiSummary summary;
    OutputFile file(nout);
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
    append_header(out, e);
    const BestPairs& h = e.pairs();
    if (global_chosen_by_rates(e))
        append_pair(out, h.sshaplo_global1, h.sshaplo_global2, h.prob_global, "\t(g)");
    else
        append_pair(out, h.sshaplo_local1, h.sshaplo_local2, h.prob_local, "\t(l)");
    out += "\tTxMD_direct = ";
    append_fixed(out, e.tx_dm_local, 2);
    out += " TxMD_global = ";
    append_fixed(out, e.tx_dm_global, 2);
    out += '\n';
    return true;
}

bool append_patient_combi_cutoff(std::string& out, const Patient& e, double cutoff) {
    const BestPairs& h = e.pairs();
    if (!(h.prob_global >= cutoff || h.prob_local >= cutoff)) return false;
    append_header(out, e);
    if (global_chosen_by_cutoff(e, cutoff))
        append_pair(out, h.sshaplo_global1, h.sshaplo_global2, h.prob_global, "\t(g)\n");
    else
        append_pair(out, h.sshaplo_local1, h.sshaplo_local2, h.prob_local, "\t(l)\n");
    return true;
}

CombiSummary build_patients_combi(const std::string& nout) {
    return write_walk(nout, append_patient_combi, global_chosen_by_rates);
}

CombiSummary build_patients_combi_cutoff(const std::string& nout, double cutoff) {
    return write_walk(
        nout,
        [cutoff](std::string& out, const Patient& e) {
            return append_patient_combi_cutoff(out, e, cutoff);
        },
        [cutoff](const Patient& e) { return global_chosen_by_cutoff(e, cutoff); });
}

}  // namespace quelmar
