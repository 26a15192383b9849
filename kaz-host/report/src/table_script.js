(function () {
  'use strict';
  var textFields = {source: 1, instance: 1, plugin: 1, status: 1, error: 1};
  var columns = ['source', 'instance', 'n', 'density_pct', 'plugin', 'plugin_sha256', 'status',
                 'value', 'gap_pct', 'gap_to', 'fuel_consumed', 'wall_seconds', 'error'];
  var tableField = {n: 'n', density: 'density_pct', value: 'value', gap: 'gap_pct',
                    fuel: 'fuel_consumed', wall: 'wall_seconds', status: 'status', error: 'error'};

  function csvField(name, text) {
    if (!textFields[name] && text === '-') text = '';
    if (textFields[name] && /^[=+\-@\t\r]/.test(text)) text = "'" + text;
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  function csvOf(table) {
    var heads = table.querySelectorAll('th[data-col]');
    var groups = table.querySelectorAll('th[data-plugin]');
    var out = columns.join(',') + '\r\n';
    Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
      if (row.hidden) return;
      var shared = {source: table.dataset.source, gap_to: table.dataset.gapTo};
      var own = [];
      Array.prototype.forEach.call(heads, function (th) {
        var field = tableField[th.dataset.field] || th.dataset.field;
        var text = row.cells[+th.dataset.col].textContent;
        if (th.dataset.group === undefined) shared[field] = text;
        else (own[+th.dataset.group] = own[+th.dataset.group] || {})[field] = text;
      });
      own.forEach(function (fields, g) {
        if (!fields.status) return;
        var line = [];
        columns.forEach(function (name) {
          var text = name in fields ? fields[name] : name in shared ? shared[name] : '';
          if (name === 'plugin') text = groups[g].dataset.plugin;
          if (name === 'plugin_sha256') text = groups[g].dataset.sha256;
          line.push(csvField(name, text));
        });
        out += line.join(',') + '\r\n';
      });
    });
    return out;
  }

  function sortBy(table, th) {
    var col = +th.dataset.col, numeric = th.dataset.type === 'num';
    var direction = th.getAttribute('aria-sort') === 'ascending' ? -1 : 1;
    table.querySelectorAll('th[data-col]').forEach(function (h) { h.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', direction > 0 ? 'ascending' : 'descending');
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.cells[col].textContent, y = b.cells[col].textContent;
      if (!numeric) return direction * x.localeCompare(y, undefined, {numeric: true});
      var u = parseFloat(x), v = parseFloat(y);
      if (isNaN(u) || isNaN(v)) return isNaN(u) - isNaN(v);
      return direction * (u - v);
    });
    rows.forEach(function (row) { body.appendChild(row); });
  }

  function controls(table) {
    var bar = document.createElement('p');
    bar.className = 'controls';
    var filter = document.createElement('input');
    filter.type = 'search';
    filter.placeholder = 'Filter rows';
    filter.setAttribute('aria-label', 'Filter the rows of this table');
    var shown = document.createElement('span');
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Download the rows shown as CSV';
    button.addEventListener('click', function () {
      var link = document.createElement('a');
      link.href = URL.createObjectURL(new Blob([csvOf(table)], {type: 'text/csv'}));
      link.download = table.id + '.csv';
      document.body.appendChild(link);
      link.click();
      link.remove();
      // Once the download has taken the rows.
      setTimeout(function () { URL.revokeObjectURL(link.href); }, 10000);
    });
    function count() {
      var all = table.tBodies[0].rows, visible = 0;
      Array.prototype.forEach.call(all, function (row) { visible += row.hidden ? 0 : 1; });
      shown.textContent = ' ' + visible + ' of ' + all.length + ' rows ';
    }
    filter.addEventListener('input', function () {
      var words = filter.value.toLowerCase().split(/\s+/).filter(Boolean);
      Array.prototype.forEach.call(table.tBodies[0].rows, function (row) {
        var text = row.textContent.toLowerCase();
        row.hidden = !words.every(function (w) { return text.indexOf(w) >= 0; });
      });
      count();
    });
    count();
    bar.appendChild(filter);
    bar.appendChild(shown);
    bar.appendChild(button);
    // Above the scrolling box that holds the table.
    var box = table.parentNode;
    box.parentNode.insertBefore(bar, box);
  }

  document.querySelectorAll('table.instances').forEach(function (table) {
    table.querySelectorAll('th[data-col]').forEach(function (th) {
      th.tabIndex = 0;
      th.title = 'Sort by this column';
      th.addEventListener('click', function () { sortBy(table, th); });
      th.addEventListener('keydown', function (e) {
        if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sortBy(table, th); }
      });
    });
    controls(table);
  });
  window.kazReport = {csvOf: csvOf, sortBy: sortBy};
})();
