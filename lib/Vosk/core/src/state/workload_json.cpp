/*
 * Writes a Workload out as one JSON value, with small helpers for matrices, tiles, rectangles and
 * draw calls that workloadToJson puts together. It goes from pairs through projections to draw
 * calls first, then through the arrays of the shared DrawData, and ends with the debug messages
 * and an optional copy of TMEM. The workload is only read. Array order is kept, so an index stored
 * in a draw call can be looked up by position in the matching output array.
 */
#include "vosk/core/workload_json.h"

#include <cstdio>
#include <string>

namespace Vosk {

using nlohmann::json;

namespace {
// Gives four rows of four numbers, in the order of the matrix's own rows.
json matrixJson(const Matrix4& m) {
    json rows = json::array();
    for (int r = 0; r < 4; r++) {
        rows.push_back({m[r].x, m[r].y, m[r].z, m[r].w});
    }
    return rows;
}

// The braces make a JSON array here. The library builds an object from such a list only when each
// element is a pair that starts with a string. A NaN or infinite value is printed as null when the
// result is turned into text.
json float4Json(const float4& v) { return {v.x, v.y, v.z, v.w}; }

// For element types the library converts by itself; structs have their own helpers.
template <class T>
json listJson(const std::vector<T>& values) {
    // Starting from an explicit array makes an empty vector come out as [] and not as null. The
    // other loops in these functions do the same.
    json out = json::array();
    for (const T& v : values) {
        out.push_back(v);
    }
    return out;
}

// Uses the short key names for the descriptor's format and size, fmt and siz, which are also used
// for the RDP tiles, so both kinds of tile read alike.
json tileDescriptorJson(const RDPTileDescriptor& t) {
    return {{"fmt", t.format},    {"siz", t.size}, {"line", t.line},   {"tmem", t.tmem},   {"palette", t.palette},
            {"cms", t.cms},       {"cmt", t.cmt},  {"masks", t.masks}, {"maskt", t.maskt}, {"shifts", t.shifts},
            {"shiftt", t.shiftt}, {"uls", t.uls},  {"ult", t.ult},     {"lrs", t.lrs},     {"lrt", t.lrt}};
}

// The fields after the first three depend on the kind: a copy has its region, a reinterpretation
// its source, destination and palette hash. Any other kind gets just kind, address and id, so a
// reader must check kind before asking for more.
json operationJson(const FramebufferOperation& op) {
    json out = {{"kind", op.kind}, {"address", op.address}, {"id", op.id}};
    if (op.kind == FramebufferOperation::TileCopy) {
        out["region"] = {{"address", op.region.address},   {"pixelSize", op.region.pixelSize},
                         {"format", op.region.format},     {"firstColumn", op.region.firstColumn},
                         {"firstRow", op.region.firstRow}, {"endColumn", op.region.endColumn},
                         {"endRow", op.region.endRow},     {"lineWidth", op.region.lineWidth}};
    } else if (op.kind == FramebufferOperation::TileReinterpretation) {
        out["sourceId"] = op.sourceId;
        out["sourceSiz"] = op.sourceSiz;
        out["sourceFmt"] = op.sourceFmt;
        out["destinationSiz"] = op.destinationSiz;
        out["destinationFmt"] = op.destinationFmt;
        out["paletteHash"] = op.paletteHash;
    }
    return out;
}

// Two lowercase digits for each byte with nothing between them, so byte i stands at character 2 *
// i.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count * 2);
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < count; i++) {
        // The zero padding keeps the width fixed: 0x0a gives 0a, not a.
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}
} // namespace

// An unset rectangle becomes null, so it can be told from a real one with zero corners. Otherwise
// the order is left, top, right, bottom, in the raw fixed-point units.
json rectToJson(const FixedPointRect& r) {
    if (r.isNull()) {
        return nullptr;
    }
    return {r.ulx, r.uly, r.lrx, r.lry};
}

// Writes the call's state as stored, without decoding: mode words and the combiner stay plain
// integers, which JSON shows in decimal.
json drawCallToJson(const DrawCall& d) {
    const RDPParams& p = d.rdpParams;
    const DrawCallMaterial& m = d.material;
    // Each entry must stay a pair of key and value. A single entry of another shape would make the
    // library build an array from the whole list instead of an object. Inner lists such as the two
    // combiner words start with a number and so become arrays.
    return {
        {"callIndex", d.callIndex},
        {"changedGroups", d.changedGroups},
        {"triangleCount", d.triangleCount},
        {"minWorldIndex", d.minWorldIndex},
        {"maxWorldIndex", d.maxWorldIndex},
        {"rect", rectToJson(d.rect)},
        {"rectDsDx", d.rectDsDx},
        {"rectDtDy", d.rectDtDy},
        {"rectLeftOrigin", d.rectLeftOrigin},
        {"rectRightOrigin", d.rectRightOrigin},
        {"rectMode", d.rectMode},
        {"scissor", rectToJson(d.scissor)},
        {"scissorMode", d.scissorMode},
        {"colorCombiner", {d.colorCombiner[0], d.colorCombiner[1]}},
        {"otherModeL", d.otherModeL},
        {"otherModeH", d.otherModeH},
        {"geometryMode", d.geometryMode},
        {"fillColor", d.fillColor},
        {"rdpParams",
         {{"primColor", float4Json(p.primColor)},
          {"envColor", float4Json(p.envColor)},
          {"fogColor", float4Json(p.fogColor)},
          {"blendColor", float4Json(p.blendColor)},
          {"primLOD", {p.primLOD[0], p.primLOD[1]}},
          {"primDepth", {p.primDepth[0], p.primDepth[1]}}}},
        {"textureOn", d.textureOn},
        {"textureTile", d.textureTile},
        {"textureLevels", d.textureLevels},
        {"firstTile", d.firstTile},
        {"tileCount", d.tileCount},
        {"firstLoad", d.firstLoad},
        {"loadCount", d.loadCount},
        {"vertexTestMode", d.vertexTestMode},
        {"vertexTestIndex", d.vertexTestIndex},
        {"extendedFlags", d.extendedFlags},
        {"faceIndexStart", d.faceIndexStart},
        {"rawVertexStart", d.rawVertexStart},
        {"renderParams",
         {{"ccL", d.renderParams.ccL},
          {"ccH", d.renderParams.ccH},
          {"omL", d.renderParams.omL},
          {"omH", d.renderParams.omH},
          {"flags", d.renderParams.flags}}},
        {"material",
         {{"depthOrderBias", m.depthOrderBias},
          {"depthDecalBias", m.depthDecalBias},
          {"selfLight", {m.selfLight[0], m.selfLight[1], m.selfLight[2]}},
          {"lightGroupMaskBits", m.lightGroupMaskBits},
          {"specularExponent", m.specularExponent}}},
        {"interpolationEnabled", d.interpolationEnabled},
    };
}

// Builds the whole dump in memory and returns it. tmem may be null; otherwise it must point to at
// least 4096 readable bytes.
json workloadToJson(const Workload& w, const std::uint8_t* tmem) {
    // Starts as null and turns into an object at the first key. This JSON type sorts its keys, so
    // the order of the assignments below does not show in the output.
    json out;
    out["frameCounter"] = w.frameCounter;
    out["workloadId"] = w.workloadId;
    out["gameRate"] = w.gameRate;
    out["resolutionScale"] = w.resolutionScale;
    out["frameParams"] = float4Json(w.frameParams);
    out["drawCallTotal"] = w.drawCallTotal;
    out["processedIndexCount"] = w.processedIndexCount;
    json pairs = json::array();
    // Bounded by the count and not by fbPairs.size(), because the slots behind it can hold pairs
    // of earlier frames. The same goes for the projections and draw calls in the loops inside.
    for (std::uint32_t i = 0; i < w.fbPairCount; i++) {
        const FramebufferPair& p = w.fbPairs[i];
        json projections = json::array();
        for (std::uint32_t j = 0; j < p.projectionCount; j++) {
            const Projection& projection = p.projections[j];
            json calls = json::array();
            for (std::uint32_t k = 0; k < projection.drawCallCount; k++) {
                calls.push_back(drawCallToJson(projection.drawCalls[k]));
            }
            projections.push_back({{"type", projection.type},
                                   {"transformIndex", projection.transformIndex},
                                   {"scissor", rectToJson(projection.scissor)},
                                   {"drawCalls", calls}});
        }
        // Only the operations at the start of the pair are written; endOperations does not appear
        // in the output.
        json start = json::array();
        for (const FramebufferOperation& op : p.startOperations) {
            start.push_back(operationJson(op));
        }
        // Flags are written as stored. Since reset sets onlyFillRects to 1, a pair without draw
        // calls shows it as 1; read it together with drawCallCount.
        pairs.push_back(
            {{"colorAddress", p.colorAddress},
             {"colorFmt", p.colorFmt},
             {"colorSiz", p.colorSiz},
             {"colorWidth", p.colorWidth},
             {"depthAddress", p.depthAddress},
             {"endReason", p.endReason},
             {"colorReset", p.colorReset},
             {"depthReset", p.depthReset},
             {"colorIsDepth", p.colorIsDepth},
             {"depthRead", p.depthRead},
             {"depthWrite", p.depthWrite},
             {"syncRequired", p.syncRequired},
             {"onlyFillRects", p.onlyFillRects},
             {"ditherCounts", {p.ditherCounts[0], p.ditherCounts[1], p.ditherCounts[2], p.ditherCounts[3]}},
             {"scissorUnion", rectToJson(p.scissorUnion)},
             {"drawExtents", {rectToJson(p.drawExtents[0]), rectToJson(p.drawExtents[1]), rectToJson(p.drawExtents[2])}},
             {"drawCallCount", p.drawCallCount},
             {"startOperations", start},
             {"discardList", listJson(p.discardList)},
             {"projections", projections}});
    }
    // Assigned once the array is complete; this copies it into the result.
    out["fbPairs"] = pairs;

    // From here on the arrays are written in full. They include the default entries that
    // DrawData::reset puts at index 0, so worldTransforms starts with the identity matrix even
    // when the frame set no matrix.
    const DrawData& d = w.drawData;
    json callTiles = json::array();
    for (const DrawCallTile& c : d.callTiles) {
        // The hash is a 64-bit integer. A reader that keeps numbers as doubles loses its low bits
        // above 2 to the power of 53.
        callTiles.push_back({{"tile", tileDescriptorJson(c.tile)},
                             {"textureHash", c.textureHash},
                             {"width", c.width},
                             {"height", c.height},
                             {"rowTexels", c.rowTexels},
                             {"tlutMode", c.tlutMode},
                             {"texCoordBounds", rectToJson(c.texCoordBounds)},
                             {"fromFramebuffer", c.fromFramebuffer},
                             {"usesTileCopy", c.usesTileCopy},
                             {"reinterpret", c.reinterpret},
                             {"exceedsTMEM", c.exceedsTMEM},
                             {"valid", c.valid}});
    }
    out["callTiles"] = callTiles;
    // Kept apart from callTiles, which nest a full tile descriptor; here the tile fields stand
    // directly in each object.
    json rdpTiles = json::array();
    for (const RDPTile& t : d.rdpTiles) {
        rdpTiles.push_back({{"fmt", t.fmt},
                            {"siz", t.siz},
                            {"stride", t.stride},
                            {"address", t.address},
                            {"palette", t.palette},
                            {"masks", t.masks},
                            {"maskt", t.maskt},
                            {"shifts", t.shifts},
                            {"shiftt", t.shiftt},
                            {"uls", t.uls},
                            {"ult", t.ult},
                            {"lrs", t.lrs},
                            {"lrt", t.lrt},
                            {"cms", t.cms},
                            {"cmt", t.cmt},
                            {"nativeSampler", t.nativeSampler}});
    }
    out["rdpTiles"] = rdpTiles;
    json loads = json::array();
    for (const LoadOperation& op : d.loadOperations) {
        // The corners beside tileIndex are those of the load operation itself; the nested tile has
        // its own uls, ult, lrs and lrt, and the two sets are not merged.
        loads.push_back(
            {{"type", op.type},
             {"tile", tileDescriptorJson(op.tile)},
             {"image",
              {{"address", op.image.address}, {"format", op.image.format}, {"size", op.image.size}, {"width", op.image.width}}},
             {"tileIndex", op.tileIndex},
             {"uls", op.uls},
             {"ult", op.ult},
             {"lrs", op.lrs},
             {"lrt", op.lrt}});
    }
    out["loadOperations"] = loads;
    // The lists from here to modifyEntries are flat, with no grouping by vertex or triangle; a
    // reader has to step through them by the element size of each array.
    out["faceIndices"] = listJson(d.faceIndices);
    out["posFloats"] = listJson(d.posFloats);
    out["velFloats"] = listJson(d.velFloats);
    out["tcFloats"] = listJson(d.tcFloats);
    // The bytes come out as numbers from 0 to 255, not as characters.
    out["normColBytes"] = listJson(d.normColBytes);
    out["viewProjIndices"] = listJson(d.viewProjIndices);
    out["worldIndices"] = listJson(d.worldIndices);
    out["fogIndices"] = listJson(d.fogIndices);
    out["lightIndices"] = listJson(d.lightIndices);
    out["lightCounts"] = listJson(d.lightCounts);
    out["lookAtIndices"] = listJson(d.lookAtIndices);
    out["modifyEntries"] = listJson(d.modifyEntries);
    // These two are arrays of four-element arrays, unlike the flat float lists around them,
    // because they are stored as float4.
    json clip = json::array(), screen = json::array();
    for (const float4& v : d.clipPositions) {
        clip.push_back(float4Json(v));
    }
    for (const float4& v : d.screenPositions) {
        screen.push_back(float4Json(v));
    }
    out["clipPositions"] = clip;
    out["screenPositions"] = screen;
    out["rawPosFloats"] = listJson(d.rawPosFloats);
    out["rawTcFloats"] = listJson(d.rawTcFloats);
    out["rawColFloats"] = listJson(d.rawColFloats);
    // Only these two matrix lists are written; the interpolated and previous transforms are left
    // out.
    json world = json::array(), viewProj = json::array();
    for (const Matrix4& m : d.worldTransforms) {
        world.push_back(matrixJson(m));
    }
    for (const Matrix4& m : d.viewProjTransforms) {
        viewProj.push_back(matrixJson(m));
    }
    out["worldTransforms"] = world;
    out["viewProjTransforms"] = viewProj;
    json fogs = json::array();
    for (const RSPFog& f : d.rspFogs) {
        // A bare pair of numbers, multiplier first and offset second.
        fogs.push_back({f.mul, f.offset});
    }
    out["rspFogs"] = fogs;
    // Lights are given by number only, not by content.
    out["rspLightCount"] = d.rspLights.size();
    json messages = json::array();
    for (const DebugMessage& m : w.debugMessages) {
        // The text must be valid UTF-8: by default the library throws when it prints a string that
        // is not, and the whole dump would be lost with it.
        messages.push_back({{"kind", m.kind}, {"text", m.text}, {"indices", {m.indices[0], m.indices[1], m.indices[2]}}});
    }
    out["debugMessages"] = messages;
    // Without TMEM the key is absent, not null. With it, the 4096 bytes give a string of 8192
    // digits.
    if (tmem != nullptr) {
        out["tmem"] = hexBytes(tmem, 4096);
    }
    return out;
}

} // namespace Vosk
