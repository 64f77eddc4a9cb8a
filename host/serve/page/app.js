// The evtkit page: every value from a log reaches the page through textContent, never as HTML.
'use strict';

const ROW_HEIGHT = 22;
const PAGE_ROWS = 200;
const FILTER_NAMES = ['code', 'source', 'level', 'since', 'until', 'record', 'text'];
// Filters whose comma lists the server takes as repeated values.
const LIST_FILTERS = ['source', 'level'];

const TYPE_NAMES = { 0: 'Success', 1: 'Error', 2: 'Warning', 4: 'Information', 8: 'Audit Success', 16: 'Audit Failure' };

const state = { log: '', filters: {}, record: null, fn: '' };
let logs = [];
let view = { key: '', total: 0, pages: new Map(), pending: new Set(), generation: 0, complete: false };
let functionsList = null;
let chosenRow = null;  // the chosen record's place in the view

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  if (props) for (const [key, value] of Object.entries(props)) {
    if (key === 'text') node.textContent = value;
    else if (key === 'class') node.className = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

function readUrl() {
  const params = new URLSearchParams(location.hash.slice(1));
  state.log = params.get('log') || '';
  state.filters = {};
  for (const name of FILTER_NAMES) if (params.get(name)) state.filters[name] = params.get(name);
  state.record = params.get('rec') ? Number(params.get('rec')) : null;
  state.fn = params.get('fn') || '';
}

function writeUrl() {
  const params = new URLSearchParams();
  if (state.log) params.set('log', state.log);
  for (const name of FILTER_NAMES) if (state.filters[name]) params.set(name, state.filters[name]);
  if (state.record != null) params.set('rec', String(state.record));
  if (state.fn) params.set('fn', state.fn);
  history.replaceState(null, '', '#' + params.toString());
}

function filterQuery() {
  const params = new URLSearchParams();
  params.set('log', state.log);
  for (const name of FILTER_NAMES) {
    const value = state.filters[name];
    if (!value) continue;
    if (LIST_FILTERS.includes(name)) for (const part of value.split(',')) { if (part.trim()) params.append(name, part.trim()); }
    else params.set(name, value);
  }
  return params;
}

async function getJson(url) {
  const response = await fetch(url, { headers: { Accept: 'application/json' } });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

// The machines and their logs.
async function loadLogs() {
  const data = await getJson('/api/logs');
  logs = data.logs;
  const nav = document.getElementById('logs');
  nav.replaceChildren();
  for (const machine of data.machines) {
    nav.append(el('div', { class: 'machine', text: machine.label }));
    for (const warning of machine.warnings) nav.append(el('div', { class: 'warning', text: warning }));
    for (const log of logs.filter((l) => l.machine === machine.id)) {
      const link = el('a', { class: 'log', href: '#', 'data-log': log.id });
      const name = el('span', { class: 'log-name', text: log.name });
      const marks = [];
      if (log.missing) marks.push('missing');
      for (const flag of ['dirty', 'wrapped', 'full', 'damaged']) if (log[flag]) marks.push(flag);
      if (log.error && !log.missing) marks.push('unreadable');
      for (const mark of marks) name.append(el('span', { class: 'mark ' + mark, text: mark }));
      const span = log.records ? `${log.oldest_time} \u2013 ${log.newest_time}` : '';
      link.append(name, el('span', { class: 'log-meta', text: `${log.records.toLocaleString('en')} records ${log.format ? '\u00b7 ' + log.format : ''}` }));
      if (span) link.append(el('span', { class: 'log-meta', text: span }));
      link.addEventListener('click', (event) => {
        event.preventDefault();
        state.log = log.id;
        state.record = null;
        writeUrl();
        openLog();
      });
      nav.append(link);
    }
  }
}

function showFilters() {
  const form = document.getElementById('filters');
  for (const name of FILTER_NAMES) form.elements[name].value = state.filters[name] || '';
}

function exportLink() {
  const params = filterQuery();
  params.set('format', document.getElementById('export-format').value);
  document.getElementById('export').href = '/api/export?' + params.toString();
}

// A log or a filter chosen: a new view, read from its first rows.
function openLog() {
  for (const link of document.querySelectorAll('nav a.log')) link.classList.toggle('chosen', link.dataset.log === state.log);
  const log = logs.find((l) => l.id === state.log);
  document.getElementById('view-title').textContent = log ? `${log.name} \u00b7 ${log.records.toLocaleString('en')} records` : '';
  showFilters();
  exportLink();
  view = { key: filterQuery().toString(), total: 0, pages: new Map(), pending: new Set(), generation: view.generation + 1, complete: false };
  const table = document.getElementById('table');
  table.scrollTop = 0;
  document.getElementById('table-space').replaceChildren();
  document.getElementById('filter-error').textContent = '';
  document.getElementById('status').textContent = state.filters.text ? 'looking for the text in every record\u2026' : '';
  if (!log) return;
  fetchPage(0).then(() => { render(); watchProgress(view.generation); });
  loadHistogram();
  if (state.record != null) showRecord(state.record);
}

// Fetches a page of rows; false at once where it is held or on its way (no new render is due).
async function fetchPage(page) {
  if (view.pages.has(page) || view.pending.has(page)) return false;
  const generation = view.generation;
  view.pending.add(page);
  const params = filterQuery();
  params.set('from', String(page * PAGE_ROWS));
  params.set('count', String(PAGE_ROWS));
  try {
    const data = await getJson('/api/records?' + params.toString());
    if (generation !== view.generation) return;
    view.pages.set(page, data.rows);
    view.total = data.total;
    view.complete = data.view_complete;
    showProgress(data);
    document.getElementById('status').textContent = `${data.total.toLocaleString('en')} records in this view` + (data.complete ? '' : ' so far');
  } catch (error) {
    if (generation === view.generation) document.getElementById('filter-error').textContent = error.message;
  } finally {
    view.pending.delete(page);
  }
  return true;
}

function showProgress(progress) {
  const row = document.getElementById('progress-row');
  row.hidden = progress.complete;
  const bar = document.getElementById('progress');
  bar.max = Math.max(1, progress.log_total);
  bar.value = progress.indexed;
  document.getElementById('progress-text').textContent = `reading the log: ${progress.indexed.toLocaleString('en')} of ${progress.log_total.toLocaleString('en')} records`;
  if (progress.error) document.getElementById('filter-error').textContent = progress.error;
}

// While the log is first read the view grows: progress, then the whole view once it is read.
async function watchProgress(generation) {
  if (view.complete) return;
  while (generation === view.generation) {
    const progress = await getJson('/api/progress?log=' + encodeURIComponent(state.log));
    if (generation !== view.generation) return;
    showProgress(progress);
    if (progress.complete) {
      view.pages.clear();
      await fetchPage(Math.floor(virtualTop / ROW_HEIGHT / PAGE_ROWS));
      render();
      loadHistogram();
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}

// The virtual table: only the rows in sight (and a few around) are in the page. A browser
// lays out no element taller than some 30 million pixels, so a longer log is scrolled through
// a space of at most MAX_SPACE pixels, the scroll position scaled to the rows.
const MAX_SPACE = 8000000;
let virtualTop = 0;

function render() {
  const table = document.getElementById('table');
  const space = document.getElementById('table-space');
  const virtualHeight = view.total * ROW_HEIGHT;
  const spaceHeight = Math.min(virtualHeight, MAX_SPACE);
  space.style.height = `${spaceHeight}px`;
  const scrollable = spaceHeight - table.clientHeight;
  const scrollTop = Math.min(table.scrollTop, Math.max(0, scrollable));
  virtualTop = scrollable > 0 ? scrollTop * ((virtualHeight - table.clientHeight) / scrollable) : 0;
  const first = Math.max(0, Math.floor(virtualTop / ROW_HEIGHT) - 10);
  const last = Math.min(view.total, Math.ceil((virtualTop + table.clientHeight) / ROW_HEIGHT) + 10);
  const rows = [];
  const wanted = new Set();
  for (let index = first; index < last; ++index) {
    const page = Math.floor(index / PAGE_ROWS);
    const data = view.pages.get(page);
    const row = data && data[index - page * PAGE_ROWS];
    const element = row ? recordRow(row) : loadingRow();
    if (!row) wanted.add(page);
    element.style.top = `${scrollTop + index * ROW_HEIGHT - virtualTop}px`;
    rows.push(element);
  }
  space.replaceChildren(...rows);
  // Pages far behind are let go: the page holds a few screens of rows, never the whole log.
  for (const page of view.pages.keys()) if (Math.abs(page - first / PAGE_ROWS) > 20) view.pages.delete(page);
  for (const page of wanted) fetchPage(page).then((fetched) => { if (fetched) render(); });
}

function loadingRow() {
  return el('div', { class: 'row loading' }, el('span', { class: 'c-message', text: '\u2026' }));
}

function recordRow(record) {
  const row = el('div', { class: 'row', role: 'row', 'data-record': String(record.record) },
    el('span', { class: 'c-record', text: String(record.record) }),
    el('span', { class: 'c-time', text: record.time }),
    el('span', { class: 'c-level level-' + record.level.replace(/ /g, '-'), text: record.level }),
    el('span', { class: 'c-source', text: record.source }),
    el('span', { class: 'c-code', text: String(record.event_code) }),
    el('span', { class: 'c-user', text: record.user ?? '' }),
    el('span', { class: 'c-computer', text: record.computer }),
    el('span', { class: 'c-message', text: record.message }));
  if (record.record === state.record) row.classList.add('chosen');
  row.addEventListener('click', () => {
    chosenRow = record.row;
    state.record = record.record;
    writeUrl();
    for (const other of document.querySelectorAll('#table .row.chosen')) other.classList.remove('chosen');
    row.classList.add('chosen');
    showRecord(record.record);
  });
  return row;
}

// The histogram of the view, with a brush: dragging across it filters by that time range.
let histogram = null;
async function loadHistogram() {
  const canvas = document.getElementById('histogram');
  const generation = view.generation;
  const params = filterQuery();
  params.set('buckets', String(Math.max(10, Math.min(400, Math.floor(canvas.clientWidth / 4)))));
  try {
    const data = await getJson('/api/histogram?' + params.toString());
    if (generation !== view.generation) return;
    histogram = data;
    drawHistogram();
  } catch (error) {
    histogram = null;
    drawHistogram();
  }
}

function bucketTime(seconds) {
  return new Date(seconds * 1000).toISOString().replace('.000Z', 'Z');
}

function drawHistogram(brush) {
  const canvas = document.getElementById('histogram');
  const width = canvas.width = canvas.clientWidth;
  const height = canvas.height = canvas.clientHeight;
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, width, height);
  const start = document.getElementById('histogram-start');
  const end = document.getElementById('histogram-end');
  const info = document.getElementById('histogram-info');
  if (!histogram || !histogram.counts.length) {
    start.textContent = end.textContent = '';
    info.textContent = 'no records in this view';
    return;
  }
  const counts = histogram.counts;
  const top = Math.max(...counts);
  const barWidth = width / counts.length;
  context.fillStyle = '#4c78c8';
  counts.forEach((count, index) => {
    const barHeight = count ? Math.max(1, (count / top) * (height - 4)) : 0;
    context.fillRect(index * barWidth, height - barHeight, Math.max(1, barWidth - 1), barHeight);
  });
  if (brush) {
    context.fillStyle = 'rgba(45, 98, 200, 0.2)';
    context.fillRect(Math.min(brush[0], brush[1]), 0, Math.abs(brush[1] - brush[0]), height);
  }
  start.textContent = bucketTime(histogram.start);
  end.textContent = bucketTime(histogram.start + histogram.bucket_seconds * counts.length);
  info.textContent = `${histogram.total.toLocaleString('en')} records \u00b7 ${histogram.bucket_seconds} s a bar \u00b7 drag to filter by time`;
}

function setUpBrush() {
  const canvas = document.getElementById('histogram');
  let from = null;
  const x = (event) => event.clientX - canvas.getBoundingClientRect().left;
  canvas.addEventListener('mousedown', (event) => { from = x(event); });
  canvas.addEventListener('mousemove', (event) => { if (from != null) drawHistogram([from, x(event)]); });
  window.addEventListener('mouseup', (event) => {
    if (from == null) return;
    const to = x(event);
    const started = from;
    from = null;
    if (!histogram || Math.abs(to - started) < 3) { drawHistogram(); return; }
    const width = canvas.clientWidth;
    const span = histogram.bucket_seconds * histogram.counts.length;
    const at = (position) => histogram.start + Math.floor((Math.max(0, Math.min(width, position)) / width) * span);
    state.filters.since = bucketTime(at(Math.min(started, to)));
    state.filters.until = bucketTime(at(Math.max(started, to)));
    writeUrl();
    openLog();
  });
}

// The detail pane of one record.
function section(title, ...content) {
  return [el('h3', { text: title }), ...content];
}

function fieldTable(entries) {
  const table = el('table');
  for (const [name, value] of entries) table.append(el('tr', null, el('th', { text: name }), el('td', { text: value == null ? '' : String(value) })));
  return table;
}

function hexDump(hex) {
  const lines = [];
  for (let offset = 0; offset * 2 < hex.length; offset += 16) {
    const bytes = [];
    let ascii = '';
    for (let i = 0; i < 16 && (offset + i) * 2 < hex.length; ++i) {
      const byte = parseInt(hex.substr((offset + i) * 2, 2), 16);
      bytes.push(hex.substr((offset + i) * 2, 2));
      ascii += byte >= 0x20 && byte < 0x7f ? String.fromCharCode(byte) : '.';
    }
    lines.push(`${offset.toString(16).padStart(8, '0')}  ${bytes.join(' ').padEnd(47)}  ${ascii}`);
  }
  return lines.join('\n');
}

async function loadFunctions() {
  if (functionsList) return functionsList;
  try { functionsList = (await getJson('/api/functions')).functions; } catch (error) { functionsList = []; }
  return functionsList;
}

async function showRecord(number) {
  const pane = document.getElementById('detail');
  const logId = state.log;
  let data;
  try {
    const params = new URLSearchParams({ log: logId });
    if (state.fn) params.set('function', state.fn);
    data = await getJson(`/api/record/${number}?` + params.toString());
  } catch (error) {
    pane.replaceChildren(el('p', { class: 'hint', text: error.message }));
    return;
  }
  if (logId !== state.log || number !== state.record) return;
  const record = data.record;
  const parts = [el('h2', { text: `Record ${record.record_number}` })];
  parts.push(fieldTable([
    ['Time generated', record.time_generated], ['Time written', record.time_written], ['Source', record.source],
    ['Event', `${record.event_code} (id ${record.event_id})`], ['Type', `${TYPE_NAMES[record.event_type] ?? 'Unknown'} (${record.event_type})`], ['Category', record.event_category],
    ['User', record.user ?? ''], ['SID', record.sid ?? ''], ['Computer', record.computer],
  ]));
  parts.push(...section('Message', el('pre', { id: 'detail-message', text: record.message })));
  const source = record.message_source;
  parts.push(...section('Where the message came from', source
    ? fieldTable([['Road', source.road], ['Module', source.module], ['Language', source.language], ['Message number', source.message_number]])
    : el('p', { class: 'hint', text: record.message_found ? 'not known' : 'no message was found' })));
  const strings = el('ol', { start: '1' });
  for (const string of record.strings) strings.append(el('li', null, el('pre', { text: string })));
  parts.push(...section(`Strings (${record.strings.length})`, strings));
  parts.push(...section(`Data (${record.data.length / 2} bytes)`, el('pre', { class: 'hex', text: record.data ? hexDump(record.data) : '(none)' })));
  // The translation of the chosen rule function.
  const functions = await loadFunctions();
  const chooser = el('select', { 'aria-label': 'Rule function' }, el('option', { value: '', text: 'TranslateHeader (default)' }));
  for (const name of functions) chooser.append(el('option', { value: name, text: name }));
  chooser.value = state.fn;
  chooser.addEventListener('change', () => { state.fn = chooser.value; writeUrl(); showRecord(number); });
  const translation = [chooser];
  if (data.translation_error) translation.push(el('p', { class: 'hint', text: data.translation_error }));
  if (data.translation) {
    translation.push(fieldTable(data.translation.fields.map((field) => [field.name, field.trans ?? (field.value == null ? '' : field.value)])));
    if (data.translation.analysis_fields && data.translation.analysis_fields.length)
      translation.push(el('p', { class: 'hint', text: 'analysis: ' + JSON.stringify(data.translation.analysis_fields) }));
  }
  parts.push(...section('Translation', ...translation));
  if (record.event_data && typeof record.event_data === 'object')
    parts.push(...section('Event data', fieldTable(Object.entries(record.event_data).map(([k, v]) => [k, typeof v === 'object' ? JSON.stringify(v) : v]))));
  if (record.user_data) parts.push(...section('User data', el('pre', { text: JSON.stringify(record.user_data, null, 1) })));
  parts.push(...section('Event XML', el('pre', { text: data.xml })));
  pane.replaceChildren(...parts);
}

// Arrow keys move the choice to the next or previous row, scrolling it into sight.
function setUpKeys() {
  const table = document.getElementById('table');
  table.addEventListener('keydown', async (event) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const next = chosenRow == null ? 0 : chosenRow + (event.key === 'ArrowDown' ? 1 : -1);
    if (next < 0 || next >= view.total) return;
    const page = Math.floor(next / PAGE_ROWS);
    await fetchPage(page);
    const record = view.pages.get(page)?.[next - page * PAGE_ROWS];
    if (!record) return;
    chosenRow = next;
    state.record = record.record;
    writeUrl();
    const top = next * ROW_HEIGHT;
    const spaceHeight = Math.min(view.total * ROW_HEIGHT, MAX_SPACE);
    const ratio = (spaceHeight - table.clientHeight) / Math.max(1, view.total * ROW_HEIGHT - table.clientHeight);
    if (top < virtualTop) table.scrollTop = top * ratio;
    else if (top + ROW_HEIGHT > virtualTop + table.clientHeight) table.scrollTop = (top + ROW_HEIGHT - table.clientHeight) * ratio;
    render();
    showRecord(record.record);
  });
}

function setUpFilters() {
  const form = document.getElementById('filters');
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    state.filters = {};
    for (const name of FILTER_NAMES) { const value = form.elements[name].value.trim(); if (value) state.filters[name] = value; }
    writeUrl();
    openLog();
  });
  document.getElementById('clear-filters').addEventListener('click', () => {
    state.filters = {};
    writeUrl();
    openLog();
  });
  document.getElementById('export-format').addEventListener('change', exportLink);
}

async function start() {
  readUrl();
  setUpFilters();
  setUpBrush();
  setUpKeys();
  let scheduled = false;
  document.getElementById('table').addEventListener('scroll', () => {
    if (scheduled) return;
    scheduled = true;
    requestAnimationFrame(() => { scheduled = false; render(); });
  });
  window.addEventListener('resize', () => { render(); drawHistogram(); });
  window.addEventListener('hashchange', () => { readUrl(); openLog(); });
  await loadLogs();
  if (!state.log && logs.length) {
    const first = logs.find((l) => l.name === 'System' && l.records) || logs.find((l) => l.records) || logs[0];
    state.log = first.id;
    writeUrl();
  }
  openLog();
}

start();
