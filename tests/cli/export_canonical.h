// The events of a zt export in a form that does not depend on their order
// in the file or on the numbers the writer chose for its interned names:
// one line per event, so that two exports of the same events give the same
// lines once sorted.
//   - Trace Event Format: each element of traceEvents as JSON with its
//     members sorted (nlohmann's objects are ordered maps).
//   - Perfetto: each packet as protobuf text, with its interned names
//     written out in place of their ids and its interned data left out,
//     and each track named by what it is rather than by its uuid where the
//     writer numbers tracks as it meets them (the counter tracks: by their
//     parent and name).
#ifndef ZT_TESTS_EXPORT_CANONICAL_H
#define ZT_TESTS_EXPORT_CANONICAL_H

#include <map>
#include <nlohmann/json.hpp>
#include <protozero/pbf_reader.hpp>
#include <string>

#include "perfetto_trace.pb.h"

namespace exportcanon {

// Calls line(text) for every event of a Trace Event Format document; false
// when the text is not one.
template <class Line>
bool jsonEvents(const std::string& text, Line line) {
  // The array's elements found by their brackets outside strings, each
  // parsed alone: a document of a gigabyte needs no tree of its own.
  const std::string key = "\"traceEvents\"";
  std::size_t at = text.find(key);
  if (at == std::string::npos) return false;
  at = text.find('[', at + key.size());
  if (at == std::string::npos) return false;
  int depth = 0;
  bool inString = false;
  std::size_t start = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (depth++ == 0) start = i;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return text.find("\"displayTimeUnit\"", i) != std::string::npos;  // the array's end
      if (--depth == 0) {
        const nlohmann::json event =
            nlohmann::json::parse(text.begin() + start, text.begin() + i + 1, nullptr, false);
        if (event.is_discarded()) return false;
        line(event.dump());
      }
    }
  }
  return false;
}

// Calls line(text) for every packet of a Perfetto trace; false when the
// bytes are not one (or a packet names an id or a track not declared
// before it).
template <class Line>
bool perfettoEvents(const std::string& bytes, Line line) {
  std::map<uint64_t, std::string> eventNames, annotationNames, tracks;
  auto trackOf = [&](uint64_t uuid, std::string* name) {
    auto found = tracks.find(uuid);
    if (found == tracks.end()) return false;
    *name = found->second;
    return true;
  };
  try {
    protozero::pbf_reader trace(bytes);
    while (trace.next()) {
      if (trace.tag() != 1) return false;
      const protozero::data_view view = trace.get_view();
      perfetto::protos::TracePacket p;
      if (!p.ParseFromArray(view.data(), static_cast<int>(view.size()))) return false;
      for (const auto& n : p.interned_data().event_names()) eventNames[n.iid()] = n.name();
      for (const auto& n : p.interned_data().debug_annotation_names()) annotationNames[n.iid()] = n.name();
      p.clear_interned_data();
      std::string track;
      if (p.has_track_descriptor()) {
        perfetto::protos::TrackDescriptor& d = *p.mutable_track_descriptor();
        track = d.has_counter() ? "counter " + std::to_string(d.parent_uuid()) + " " + d.name()
                                : "track " + std::to_string(d.uuid());
        if (!tracks.emplace(d.uuid(), track).second) return false;
        d.clear_uuid();
      }
      if (p.has_track_event()) {
        perfetto::protos::TrackEvent& e = *p.mutable_track_event();
        if (!trackOf(e.track_uuid(), &track)) return false;
        e.clear_track_uuid();
        if (e.has_name_iid()) {
          if (!eventNames.count(e.name_iid())) return false;
          e.set_name(eventNames[e.name_iid()]);
          e.clear_name_iid();
        }
        for (perfetto::protos::DebugAnnotation& a : *e.mutable_debug_annotations()) {
          if (!annotationNames.count(a.name_iid())) return false;
          a.set_name(annotationNames[a.name_iid()]);
          a.clear_name_iid();
        }
      }
      line(track + " | " + p.ShortDebugString());
    }
  } catch (const protozero::exception&) {
    return false;
  }
  return true;
}

}  // namespace exportcanon

#endif
