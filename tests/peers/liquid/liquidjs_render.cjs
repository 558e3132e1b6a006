// Renders a list of Liquid cases with liquidjs, the reference for standard Liquid output.
// Usage: node liquidjs_render.cjs cases.json results.json
// cases.json: [{"template": "...", "input": {...}}, ...]
// results.json: [{"output": "..."} or {"error": "..."}, ...] in the same order.
const fs = require('fs');
const { Liquid } = require('liquidjs');

const [casesPath, resultsPath] = process.argv.slice(2);
const cases = JSON.parse(fs.readFileSync(casesPath, 'utf8'));
const engine = new Liquid();
const results = cases.map(({ template, input }) => {
  try {
    return { output: engine.parseAndRenderSync(template, input) };
  } catch (e) {
    return { error: String(e.message || e) };
  }
});
fs.writeFileSync(resultsPath, JSON.stringify(results));
