// The page in Debian's Chromium, headless: nothing is downloaded
// (PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 when installing).
const {defineConfig} = require('@playwright/test');

const chromium = process.env.MARLQUIN_CHROMIUM || '/usr/bin/chromium';

module.exports = defineConfig({
  timeout: 60000,
  workers: 1,
  reporter: [['list']],
  outputDir: process.env.MARLQUIN_PLAYWRIGHT_OUTPUT || 'test-results',
  use: {
    headless: true,
    launchOptions: {executablePath: chromium, args: ['--no-sandbox']},
  },
  projects: [
    {name: 'browser', testDir: './tests/browser'},
    {name: 'bench', testDir: './bench', timeout: 180000},
  ],
});
